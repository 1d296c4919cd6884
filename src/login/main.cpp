#include "browser/launch.h"
#include "browser/session.h"
#include "core/logger.h"
#include "login/config.h"
#include "login/fatal.h"
#include "login/portal_login.h"
#include "platform/console.h"

using namespace portal;

int main() {
  // Log lines reach the console the platform's way (wide output on Windows).
  setLogOutput(writeStandardError);
  Result<Config> config = readConfig();
  if (!config.ok()) fatal(config.error());

  std::vector<LaunchOption> options = defaultLaunchFlags();
  options.push_back(launchFlag("headless", false));
  // Neither cancel function is ever called: the browser must outlive us.
  auto [launcher, cancelLauncher] = newBrowserLauncher(Context::background(), options);
  auto [session, cancelSession] = newBrowserSession(launcher);

  if (Error err = runSteps(session, {stepList(submit(portalUrl(), config.value()))})) fatal(err);
  exitSuccess();
}
