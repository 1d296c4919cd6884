#include "platform/stop_requests.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>

namespace portal {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

std::atomic<bool> stopRequested{false};
// The write end of the pipe that wakes the thread that runs onRequest.
std::atomic<int> wakeEnd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler uses them");

void onStopSignal(int /*signal*/) {
  const int saved = errno;
  stopRequested = true;
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t written = ::write(wakeEnd.load(), &byte, 1);
  errno = saved;
}

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

struct StopRequests::Impl {
  sigset_t previousMask{};
  struct sigaction previous[std::size(kStopSignals)]{};
  int readEnd = -1;
  std::thread waker;

  explicit Impl(std::function<void()> onRequest) {
    stopRequested = false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      readEnd = fds[0];
      ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
      wakeEnd = fds[1];
    }
    const sigset_t stops = stopSignals();
    // Blocked here, and in every thread started from here on: only the
    // waker takes them, so that no other thread's wait is cut short.
    ::pthread_sigmask(SIG_BLOCK, &stops, &previousMask);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    action.sa_mask = stops;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &action, &previous[i]);
    if (readEnd < 0) return;
    waker = std::thread([read = readEnd, onRequest = std::move(onRequest)] {
      const sigset_t taken = stopSignals();
      ::pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
      char byte = 0;
      for (;;) {
        const ssize_t got = ::read(read, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        if (onRequest) onRequest();
      }
    });
  }

  ~Impl() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &previous[i], nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    // The waker reads the end of the pipe and returns.
    const int write = wakeEnd.exchange(-1);
    if (write >= 0) ::close(write);
    if (waker.joinable()) waker.join();
    if (readEnd >= 0) ::close(readEnd);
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
