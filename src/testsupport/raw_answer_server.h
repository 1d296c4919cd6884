#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// What a RawAnswerServer sends after a request's head: `head` at once, then
// `repeated` over and over, `pieceBytes` at a time with `pause` between the
// pieces. Bytes as they are, whether or not they make HTTP.
struct RawAnswer {
  std::string head;
  std::string repeated;
  std::size_t pieceBytes = std::size_t{64} << 10;
  std::chrono::milliseconds pause{0};
};

// A TCP server on 127.0.0.1 for tests of a client against a server that
// answers with too much, too slowly or oddly. Each connection gets the same
// answer, which ends, the server closing its side, when it is all sent or
// after kMaxBytes or kMaxTime, whichever comes first; so a client that
// reads on ends too. It runs on a thread of its own; the destructor stops
// it. Any thread may call it.
class RawAnswerServer {
 public:
  static constexpr std::uint64_t kMaxBytes = std::uint64_t{64} << 20;
  static constexpr std::chrono::seconds kMaxTime{30};

  // Listens on a free port.
  static Result<std::unique_ptr<RawAnswerServer>> start(RawAnswer answer);
  ~RawAnswerServer();
  RawAnswerServer(const RawAnswerServer&) = delete;
  RawAnswerServer& operator=(const RawAnswerServer&) = delete;

  unsigned short port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;

  // The bytes that the system took from the server for all connections so
  // far, once none is being sent to any more or `timeout` has passed.
  std::uint64_t bytesSent(std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  explicit RawAnswerServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace portal
