#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// The gateway's answer to one of the portal page's requests: an XML
// document whose elements hold texts, often in CDATA. Its root is
// <requestresponse>, or for keep-alives on current gateways
// <liverequestresponse>; the page reads the elements whatever the root, and
// so does the program. Elements it lacks stay empty.
struct GatewayAnswer {
  // To a sign-in: "LIVE", "LOGIN" or "CHALLENGE".
  std::string status{};
  // To a sign-in: the text the page shows.
  std::string message{};
  // To a keep-alive: "ack", "nack", "login_again" or "live_off", and the
  // text beside it.
  std::string ack{};
  std::string liveMessage{};
};

// The statuses of an answer to a sign-in.
inline constexpr std::string_view kSignedInStatus = "LIVE";
inline constexpr std::string_view kRefusedStatus = "LOGIN";
inline constexpr std::string_view kChallengeStatus = "CHALLENGE";

// What an answer to a sign-in says.
enum class SignInStatus { signedIn, refused, challenged, unknown };
SignInStatus signInStatus(const GatewayAnswer& answer);

// What an answer to a keep-alive says by its `ack`: "ack"; "nack" or
// "login_again", the gateway ended the session; "live_off", it sends no
// more keep-alives.
enum class KeepAliveStatus { acknowledged, sessionEnded, keepAlivesOff, unknown };
KeepAliveStatus keepAliveStatus(std::string_view ack);

// Reads an answer's body. Fails with "not a gateway answer" when the body
// holds neither root element nor a <status> or <ack> of its own (an empty
// body, an error page).
Result<GatewayAnswer> readGatewayAnswer(std::string_view body);

// Whether a refusal's message says that the user name or password is wrong,
// as against a refusal that may pass (a session limit reached, a data
// allowance used up, or a message not known here).
bool meansWrongCredentials(std::string_view message);

}  // namespace portal
