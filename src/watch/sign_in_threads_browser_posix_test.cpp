// How many threads a sign-in runs at once, counted by the kernel while the
// login script runs in this process against a real Chromium.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include <gtest/gtest.h>

#include "browser/launch.h"
#include "browser/session.h"
#include "credentials/config.h"
#include "portal/portal_login.h"
#include "testsupport/browser_environment.h"
#include "testsupport/portal_server.h"
#include "testsupport/process_threads.h"

namespace portal {
namespace {

// The most threads of this process, read every millisecond on a thread of
// its own until stopped. A thread that lives for less than that can be
// missed; the run's threads live for phases of it. The test's thread only.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this] {
          while (!stopped_) {
            peak_ = std::max(peak_.load(), processThreadCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~ThreadPeak() { stop(); }
  ThreadPeak(const ThreadPeak&) = delete;
  ThreadPeak& operator=(const ThreadPeak&) = delete;

  std::size_t stop() {
    stopped_ = true;
    if (sampler_.joinable()) sampler_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stopped_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread sampler_;
};

class SignInThreadsBrowserTest : public BrowserTest {};

// Besides the thread that runs the steps: the connection's I/O thread, the
// launch's waiter and output reader, and the deadline thread while the
// launch waits for the browser's address.
TEST_F(SignInThreadsBrowserTest, APlainSignInRunsAtMostFourThreadsBesidesItsOwn) {
  auto portal = PortalServer::start();
  ASSERT_TRUE(portal.ok()) << portal.error().text();
  std::vector<LaunchOption> options = defaultLaunchFlags();
  options.push_back(launchFlag("headless", false));
  auto [launcher, cancelLauncher] = newBrowserLauncher(Context::background(), options);
  auto [session, cancelSession] = newBrowserSession(launcher);

  ThreadPeak peak;
  // The sampler and the servers of the test are running by now.
  const std::size_t before = processThreadCount();
  Error err = runSteps(session, {stepList(submit(portal.value()->pageUrl(), Config{"jane", "secret"}))});
  const std::size_t most = peak.stop();
  ASSERT_FALSE(err) << err.text();
  EXPECT_TRUE(portal.value()->waitForLogin(std::chrono::seconds(10)));
  EXPECT_LE(most, before + 4) << before << " threads before the run";

  cancelSession();
  cancelLauncher();
}

}  // namespace
}  // namespace portal
