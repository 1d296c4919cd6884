#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// The user channel's rules that both platforms share. Any thread.

// An error unless `name` can name a channel: letters, digits and '-'.
Error checkUserChannelName(std::string_view name);

// An error unless `request` can go over the channel as its one line.
Error checkUserChannelRequest(std::string_view request);

// What the bytes a server has received on a connection so far make of its
// request: the line up to the first "\n" once it has come, refused once it
// cannot fit or is not UTF-8.
struct ReceivedRequest {
  enum class State { incomplete, complete, refused };
  State state = State::incomplete;
  std::string line;  // when complete: the request without its "\n"
};
ReceivedRequest receivedRequest(std::string_view received);

// The handler's reply as the server sends it: ended by "\n", and cut after
// its last line that fits when longer than the channel carries.
std::string fitUserChannelReply(std::string reply);

// The reply, from what a client read from `endpoint` until the server
// closed or the limit was passed: an error when there is none, when it
// stops in the middle of a line, or when it is too long or not UTF-8.
Result<std::string> receivedUserChannelReply(std::string received, const std::string& endpoint);

// "no reply from <endpoint> within <timeout>".
Error userChannelTimeout(const std::string& endpoint, std::chrono::milliseconds timeout);

}  // namespace portal
