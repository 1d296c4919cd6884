#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// A client of a user channel's endpoint (a socket's path, a pipe's name)
// that sends whatever it is given, or nothing, for tests of what the
// server does with a client that breaks its rules. Move-only; one thread.
class RawChannelClient {
 public:
  static Result<RawChannelClient> connect(const std::string& endpoint);

  RawChannelClient(RawChannelClient&&) noexcept;
  RawChannelClient& operator=(RawChannelClient&&) noexcept;
  ~RawChannelClient();

  // Sends all of `bytes`; an error once the server has closed.
  Error send(std::string_view bytes);
  // What the server sent until it closed; an error when it has not closed
  // within `timeout`.
  Result<std::string> readToEnd(std::chrono::milliseconds timeout);

  struct Impl;

 private:
  explicit RawChannelClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace portal
