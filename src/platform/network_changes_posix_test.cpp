#include "platform/network_changes.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fd_posix.h"
#include "platform/system_message.h"

namespace portal {
namespace {

// The calls of `changed`, each of which takes a while, so that a watch
// that stopped without waiting for a running call would be caught.
class Calls {
 public:
  void call() {
    {
      std::lock_guard lock(mutex_);
      ++started_;
    }
    woken_.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard lock(mutex_);
    ++finished_;
  }
  bool waitForOne() {
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, std::chrono::seconds(20), [this] { return started_ > 0; });
  }
  bool allFinished() {
    std::lock_guard lock(mutex_);
    return started_ == finished_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  int started_ = 0;
  int finished_ = 0;
};

Error bringUp(const char* interface) {
  const Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return Error::make("socket: " + systemMessage(errno));
  ifreq request{};
  std::strncpy(request.ifr_name, interface, IFNAMSIZ - 1);
  if (::ioctl(socket.get(), SIOCGIFFLAGS, &request) != 0) return Error::make("SIOCGIFFLAGS: " + systemMessage(errno));
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(socket.get(), SIOCSIFFLAGS, &request) != 0) return Error::make("SIOCSIFFLAGS: " + systemMessage(errno));
  return Error();
}

TEST(NetworkChangeWatch, ALinkComingUpIsSeenAndStoppingWaitsForTheCall) {
  std::string skipped;
  std::string failed;
  bool seen = false;
  bool finishedWhenStopped = false;
  // A network namespace belongs to a thread, so the test's own network
  // stays as it is; the watch's socket listens in the namespace it was
  // made in.
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = "no private network namespace: " + systemMessage(errno);
      return;
    }
    Calls calls;
    Result<NetworkChangeWatch> watch = NetworkChangeWatch::start([&calls] { calls.call(); });
    if (!watch.ok()) {
      failed = watch.error().text();
      return;
    }
    if (Error err = bringUp("lo")) {
      failed = err.text();
      return;
    }
    seen = calls.waitForOne();
    { const NetworkChangeWatch stopped = std::move(watch.value()); }
    finishedWhenStopped = calls.allFinished();
  }).join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  ASSERT_EQ(failed, "");
  EXPECT_TRUE(seen);
  EXPECT_TRUE(finishedWhenStopped);
}

TEST(NetworkChangeWatch, StartsAndStopsWithoutAChange) {
  Result<NetworkChangeWatch> watch = NetworkChangeWatch::start([] {});
  ASSERT_TRUE(watch.ok()) << watch.error().text();
}

}  // namespace
}  // namespace portal
