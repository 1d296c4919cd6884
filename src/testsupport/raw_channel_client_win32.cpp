#include "testsupport/raw_channel_client.h"

#include <windows.h>

#include <algorithm>

#include "platform/handle_win32.h"
#include "platform/system_message.h"
#include "platform/utf16.h"

namespace portal {

struct RawChannelClient::Impl {
  Handle pipe;
  Handle event;

  // One read or write; the bytes it moved, 0 at the pipe's end, or an error.
  Result<DWORD> transfer(bool writing, char* data, DWORD size, DWORD timeout) const {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    const BOOL started = writing ? WriteFile(pipe.get(), data, size, nullptr, &overlapped)
                                 : ReadFile(pipe.get(), data, size, nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return DWORD{0};
      return Error::make(systemMessage(code));
    }
    const bool timedOut = WaitForSingleObject(event.get(), timeout) != WAIT_OBJECT_0;
    if (timedOut) CancelIoEx(pipe.get(), &overlapped);
    DWORD bytes = 0;
    if (!GetOverlappedResult(pipe.get(), &overlapped, &bytes, TRUE)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return DWORD{0};
      if (timedOut) return Error::make("still open after " + std::to_string(timeout) + " ms");
      return Error::make(systemMessage(code));
    }
    return bytes;
  }
};

RawChannelClient::RawChannelClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RawChannelClient::RawChannelClient(RawChannelClient&&) noexcept = default;
RawChannelClient& RawChannelClient::operator=(RawChannelClient&&) noexcept = default;
RawChannelClient::~RawChannelClient() = default;

Result<RawChannelClient> RawChannelClient::connect(const std::string& endpoint) {
  auto impl = std::make_unique<Impl>();
  impl->pipe = Handle(CreateFileW(toWide(endpoint).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr));
  if (!impl->pipe) return Error::make("open " + endpoint + ": " + systemMessage(GetLastError()));
  impl->event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!impl->event) return Error::make("CreateEvent: " + systemMessage(GetLastError()));
  return RawChannelClient(std::move(impl));
}

Error RawChannelClient::send(std::string_view bytes) {
  std::string data(bytes);
  for (std::size_t sent = 0; sent < data.size();) {
    Result<DWORD> put = impl_->transfer(true, data.data() + sent, static_cast<DWORD>(data.size() - sent), 10000);
    if (!put.ok()) return put.error();
    if (put.value() == 0) return Error::make("the server closed the pipe");
    sent += put.value();
  }
  return Error();
}

Result<std::string> RawChannelClient::readToEnd(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string received;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    char buffer[16 * 1024];
    Result<DWORD> got = impl_->transfer(false, buffer, sizeof buffer, static_cast<DWORD>(std::max<long long>(left, 0)));
    if (!got.ok()) return got.error();
    if (got.value() == 0) return received;
    received.append(buffer, got.value());
  }
}

}  // namespace portal
