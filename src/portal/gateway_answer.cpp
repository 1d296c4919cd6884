#include "portal/gateway_answer.h"

#include <algorithm>
#include <array>
#include <optional>

namespace portal {

namespace {

constexpr std::string_view kSpace = " \t\r\n";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The content of the first element `name` in `xml`, start and end tags
// matched by name alone; nothing when there is none.
std::optional<std::string_view> elementContent(std::string_view xml, std::string_view name) {
  std::size_t from = 0;
  for (;;) {
    const auto open = xml.find(std::string("<").append(name), from);
    if (open == std::string_view::npos) return std::nullopt;
    const auto after = open + 1 + name.size();
    from = after;
    if (after >= xml.size()) return std::nullopt;
    const char next = xml[after];
    if (next != '>' && kSpace.find(next) == std::string_view::npos) continue;  // a longer name
    const auto contentStart = xml.find('>', after);
    if (contentStart == std::string_view::npos) return std::nullopt;
    if (xml[contentStart - 1] == '/') return std::string_view();  // <name/>
    const auto close = xml.find(std::string("</").append(name).append(">"), contentStart + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return xml.substr(contentStart + 1, close - contentStart - 1);
  }
}

// Character data: CDATA sections as they stand, the five predefined
// entities outside them decoded, surrounding white space dropped.
std::string textOf(std::string_view content) {
  constexpr std::string_view kCdataOpen = "<![CDATA[";
  constexpr std::string_view kCdataClose = "]]>";
  constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{
      {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  std::string text;
  while (!content.empty()) {
    if (content.starts_with(kCdataOpen)) {
      content.remove_prefix(kCdataOpen.size());
      const auto end = content.find(kCdataClose);
      text.append(content.substr(0, end));
      content.remove_prefix(end == std::string_view::npos ? content.size() : end + kCdataClose.size());
      continue;
    }
    bool decoded = false;
    if (content.front() == '&') {
      for (const auto& [entity, character] : kEntities) {
        if (content.starts_with(entity)) {
          text.push_back(character);
          content.remove_prefix(entity.size());
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) {
      text.push_back(content.front());
      content.remove_prefix(1);
    }
  }
  return std::string(trimmed(text));
}

}  // namespace

Result<GatewayAnswer> readGatewayAnswer(std::string_view body) {
  std::optional<std::string_view> response = elementContent(body, "requestresponse");
  if (!response) response = elementContent(body, "liverequestresponse");
  if (!response && (elementContent(body, "status") || elementContent(body, "ack"))) response = body;
  if (!response) return Error::make("not a gateway answer");
  GatewayAnswer answer;
  const std::pair<const char*, std::string GatewayAnswer::*> fields[] = {{"status", &GatewayAnswer::status},
                                                                         {"message", &GatewayAnswer::message},
                                                                         {"ack", &GatewayAnswer::ack},
                                                                         {"livemessage", &GatewayAnswer::liveMessage}};
  for (const auto& [name, member] : fields) {
    if (auto content = elementContent(*response, name)) answer.*member = textOf(*content);
  }
  return answer;
}

SignInStatus signInStatus(const GatewayAnswer& answer) {
  if (answer.status == kSignedInStatus) return SignInStatus::signedIn;
  if (answer.status == kRefusedStatus) return SignInStatus::refused;
  if (answer.status == kChallengeStatus) return SignInStatus::challenged;
  return SignInStatus::unknown;
}

KeepAliveStatus keepAliveStatus(std::string_view ack) {
  if (ack == "ack") return KeepAliveStatus::acknowledged;
  if (ack == "nack" || ack == "login_again") return KeepAliveStatus::sessionEnded;
  if (ack == "live_off") return KeepAliveStatus::keepAlivesOff;
  return KeepAliveStatus::unknown;
}

bool meansWrongCredentials(std::string_view message) {
  // The refusals gateways give for a wrong user name or password, current
  // firmware's and older firmware's.
  constexpr std::array<std::string_view, 2> kWrongCredentials{"Invalid user name/password",
                                                              "Make sure your password is correct"};
  return std::any_of(kWrongCredentials.begin(), kWrongCredentials.end(),
                     [&](std::string_view text) { return message.find(text) != std::string_view::npos; });
}

}  // namespace portal
