// The session against a real Chromium in a visible window.
#include <optional>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "browser/session.h"
#include "browser/tab.h"
#include "testsupport/browser_environment.h"
#include "testsupport/browser_session.h"

namespace portal {
namespace {

namespace json = boost::json;

// Keeps the browser session in the fixture, so it outlives the Context handed to the test and can
// be cancelled in mid-test through `browser_`.
class SessionBrowserTest : public BrowserTest {
 protected:
  Context newSession() {
    browser_.emplace();
    return browser_->session();
  }
  std::optional<VisibleBrowserSession> browser_;
};

TEST_F(SessionBrowserTest, AttachesToTheInitialTabAndTalksToIt) {
  Context session = newSession();
  std::string targetId;
  json::value answer;
  Error err =
      runSteps(session, {[&](const Context& run) {
                 // Copied out while the step runs, because the checks come after runSteps has
                 // returned.
                 targetId = tabOf(run)->targetId();
                 return sendCommand(run, "Runtime.evaluate", json::object{{"expression", "location.href"}}, &answer);
               }});
  ASSERT_FALSE(err) << err.text();
  EXPECT_FALSE(targetId.empty());
  EXPECT_EQ(answer.at("result").at("value"), "about:blank");
  // Checked before the cancel as well, so that the empty process list and missing profile below
  // show a change and not a browser that never started.
  EXPECT_FALSE(browserEnvironment().browserProcessesAlive().empty());
  EXPECT_TRUE(browserEnvironment().profileDirectoryExists());

  // Cancelling the session ends the browser and removes its profile.
  browser_->cancel();
  EXPECT_TRUE(browserEnvironment().browserProcessesAlive().empty());
  EXPECT_FALSE(browserEnvironment().profileDirectoryExists());
}

TEST_F(SessionBrowserTest, ABrowserThatDiesWhileAStepWaitsCancelsTheRun) {
  Context session = newSession();
  Error err = runSteps(session, {[&](const Context& run) {
                         // The delay gives the step time to reach its wait, so that the browser
                         // dies under a waiting run.
                         std::thread killer([this] {
                           std::this_thread::sleep_for(std::chrono::milliseconds(200));
                           browserEnvironment().endBrowsers();
                         });
                         // Waits for an event that never comes while the browser lives.
                         listenTab(run, [](const Delivery&) {});
                         // Returns once the run's context has ended, which here only the loss of
                         // the browser brings about. The thread is joined before the step returns,
                         // since destroying a joinable std::thread terminates the program.
                         run.wait();
                         killer.join();
                         return run.err();
                       }});
  EXPECT_EQ(err.text(), "context canceled");
}

}  // namespace
}  // namespace portal
