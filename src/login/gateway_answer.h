#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// The gateway's answer to one of the portal page's requests: an XML
// document <requestresponse> whose elements hold texts, often in CDATA.
// Elements it lacks stay empty.
struct GatewayAnswer {
  // To a sign-in: "LIVE", "LOGIN" or "CHALLENGE".
  std::string status;
  // To a sign-in: the text the page shows.
  std::string message;
  // To a keep-alive: "ack", "nack", "login_again" or "live_off".
  std::string ack;
};

// Reads an answer's body. Fails with "not a gateway answer" when the body
// holds no <requestresponse> element (an empty body, an error page).
Result<GatewayAnswer> readGatewayAnswer(std::string_view body);

// The bytes a base64 text stands for, as the browser hands out bodies it
// does not take for text; nothing for a malformed text.
Result<std::string> decodeBase64(std::string_view text);

}  // namespace portal
