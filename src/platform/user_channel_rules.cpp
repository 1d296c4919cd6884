#include "platform/user_channel_rules.h"

#include "core/format.h"
#include "core/utf8.h"
#include "platform/user_channel.h"

namespace portal {

Error checkUserChannelName(std::string_view name) {
  bool plain = !name.empty();
  for (const char c : name) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  }
  if (plain) return Error();
  return Error::make("not a channel name: " + quote(name) + " (letters, digits and '-' only)");
}

Error checkUserChannelRequest(std::string_view request) {
  if (request.find('\n') != std::string_view::npos) {
    return Error::make("a request over the channel is one line: it holds a line break");
  }
  if (request.size() > kUserChannelRequestLimit) {
    return Error::make("a request over the channel is at most " + std::to_string(kUserChannelRequestLimit) +
                       " bytes, not " + std::to_string(request.size()));
  }
  if (!isValidUtf8(request)) return Error::make("a request over the channel is UTF-8 text: " + quote(request));
  return Error();
}

ReceivedRequest receivedRequest(std::string_view received) {
  const std::size_t end = received.find('\n');
  if (end == std::string_view::npos) {
    // Room is left for the line break alone.
    if (received.size() > kUserChannelRequestLimit) return {ReceivedRequest::State::refused, {}};
    return {};
  }
  const std::string_view line = received.substr(0, end);
  if (line.size() > kUserChannelRequestLimit || !isValidUtf8(line)) return {ReceivedRequest::State::refused, {}};
  return {ReceivedRequest::State::complete, std::string(line)};
}

std::string fitUserChannelReply(std::string reply) {
  if (!reply.ends_with('\n')) reply += '\n';
  if (reply.size() <= kUserChannelReplyLimit) return reply;
  const std::size_t lastLine = reply.rfind('\n', kUserChannelReplyLimit - 1);
  if (lastLine != std::string::npos) {
    reply.resize(lastLine + 1);
    return reply;
  }
  // One line longer than the limit: cut where no character is split.
  std::size_t cut = kUserChannelReplyLimit - 1;
  while (cut > 0 && (static_cast<unsigned char>(reply[cut]) & 0xC0) == 0x80) --cut;
  reply.resize(cut);
  reply += '\n';
  return reply;
}

Result<std::string> receivedUserChannelReply(std::string received, const std::string& endpoint) {
  if (received.empty()) return Error::make(endpoint + " closed the connection without a reply");
  if (received.size() > kUserChannelReplyLimit) {
    return Error::make("the reply from " + endpoint + " is longer than " + std::to_string(kUserChannelReplyLimit) +
                       " bytes");
  }
  if (!received.ends_with('\n')) return Error::make(endpoint + " closed the connection in the middle of its reply");
  if (!isValidUtf8(received)) return Error::make("the reply from " + endpoint + " is not UTF-8 text");
  return received;
}

Error userChannelTimeout(const std::string& endpoint, std::chrono::milliseconds timeout) {
  const long long ms = timeout.count();
  const std::string within = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return Error::make("no reply from " + endpoint + " within " + within);
}

}  // namespace portal
