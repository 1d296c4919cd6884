#include "testsupport/raw_channel_client.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/fd_posix.h"
#include "platform/system_message.h"

namespace portal {

struct RawChannelClient::Impl {
  Fd socket;
};

RawChannelClient::RawChannelClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RawChannelClient::RawChannelClient(RawChannelClient&&) noexcept = default;
RawChannelClient& RawChannelClient::operator=(RawChannelClient&&) noexcept = default;
RawChannelClient::~RawChannelClient() = default;

Result<RawChannelClient> RawChannelClient::connect(const std::string& endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (endpoint.size() >= sizeof address.sun_path) return Error::make(endpoint + ": too long");
  std::memcpy(address.sun_path, endpoint.c_str(), endpoint.size() + 1);
  auto impl = std::make_unique<Impl>();
  impl->socket = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (impl->socket.get() < 0) return Error::make("socket: " + systemMessage(errno));
  if (::connect(impl->socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Error::make("connect " + endpoint + ": " + systemMessage(errno));
  }
  return RawChannelClient(std::move(impl));
}

Error RawChannelClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::send(impl_->socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Error::make("send: " + systemMessage(errno));
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return Error();
}

Result<std::string> RawChannelClient::readToEnd(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string received;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd watched{impl_->socket.get(), POLLIN, 0};
    if (left <= 0 || ::poll(&watched, 1, static_cast<int>(left)) == 0) {
      return Error::make("still open after " + std::to_string(timeout.count()) + " ms");
    }
    char buffer[16 * 1024];
    const ssize_t got = ::recv(impl_->socket.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // A reset is how a server closes on a request it did not read whole.
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return received;
    if (got < 0) return Error::make("recv: " + systemMessage(errno));
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace portal
