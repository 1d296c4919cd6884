#include "testsupport/fake_session.h"

#include "browser/launch.h"
#include "browser/session.h"

namespace portal {

FakeSession::FakeSession() : peer_(std::make_unique<FakeDevToolsPeer>()) {
  auto launcher = std::make_shared<BrowserLauncher>();
  std::string address = peer_->url();
  // No process: the "browser" is gone as far as the session's cancel cares.
  launcher->launch = [address](const Context&, const std::function<void()>& browserGone) -> Result<LaunchedBrowser> {
    browserGone();
    return LaunchedBrowser{address, nullptr};
  };
  auto [launcherCtx, cancelLauncher] = Context::withCancel(Context::background().withValue(launcher));
  cancelLauncher_ = cancelLauncher;
  auto [session, cancel] = newBrowserSession(launcherCtx);
  session_ = session;
  cancel_ = cancel;
}

FakeSession::~FakeSession() {
  // The session's tear-down: its threads end before the test goes on.
  cancel_();
  cancelLauncher_();
  peer_->dropConnection();
}

Error FakeSession::run(const std::vector<BrowserStep>& steps) { return runSteps(session_, steps); }

Context FakeSession::runContext() {
  Context captured = session_;
  Error err = run({[&captured](const Context& run) {
    captured = run;
    return Error();
  }});
  return err ? session_ : captured;
}

}  // namespace portal
