#include "platform/stop_requests.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace portal {

namespace {

std::atomic<bool> stopRequested{false};
// The console calls the handler on a thread of its own, which may still be
// in it when the handler is removed: the lock keeps onRequest alive meanwhile.
std::mutex requestLock;
std::function<void()> onRequestNow;

BOOL WINAPI onControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  stopRequested = true;
  const std::lock_guard lock(requestLock);
  if (onRequestNow) onRequestNow();
  return TRUE;
}

}  // namespace

struct StopRequests::Impl {
  explicit Impl(std::function<void()> onRequest) {
    stopRequested = false;
    {
      const std::lock_guard lock(requestLock);
      onRequestNow = std::move(onRequest);
    }
    SetConsoleCtrlHandler(onControl, TRUE);
  }
  ~Impl() {
    SetConsoleCtrlHandler(onControl, FALSE);
    const std::lock_guard lock(requestLock);
    onRequestNow = nullptr;
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

StopRequests::StopRequests(std::function<void()> onRequest) : impl_(std::make_unique<Impl>(std::move(onRequest))) {}
StopRequests::StopRequests(StopRequests&&) noexcept = default;
StopRequests& StopRequests::operator=(StopRequests&&) noexcept = default;
StopRequests::~StopRequests() = default;

bool StopRequests::requested() const { return stopRequested; }

}  // namespace portal
