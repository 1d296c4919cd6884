#include <cstdio>

#include "browser/launch.h"
#include "browser/session.h"
#include "core/logger.h"
#include "login/arguments.h"
#include "login/config.h"
#include "login/fatal.h"
#include "login/portal_login.h"
#include "login/stay_signed_in.h"
#include "platform/console.h"
#include "platform/instance_lock.h"
#include "platform/program_arguments.h"
#include "platform/termination.h"

using namespace portal;

namespace {

// The lock that keeps a user to one run that stays signed in.
constexpr const char* kWatcherLockName = "portal-login-stay-signed-in";

[[noreturn]] void printAndExit(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  exitSuccess();
}

}  // namespace

int main(int argc, char** argv) {
  // Log lines reach the console the platform's way (wide output on Windows).
  setLogOutput(writeStandardError);
  Result<ProgramMode> mode = parseArguments(programArguments(argc, argv));
  if (!mode.ok()) fatal(mode.error());
  if (mode.value() == ProgramMode::help) printAndExit(usageText());
  if (mode.value() == ProgramMode::version) printAndExit(versionText());
  const bool staying = mode.value() == ProgramMode::staySignedIn;

  if (staying) {
    auto lock = takeInstanceLock(kWatcherLockName);
    if (!lock.ok()) fatal(lock.error());
    if (!lock.value()) {
      logLine("another run is already keeping this user signed in");
      exitSuccess();
    }
    // Held until the process ends, however it ends.
    static InstanceLock held = std::move(*lock.value());
    exitOnTerminationRequest(0);
  }

  Result<Config> config = readConfig();
  if (!config.ok()) fatal(config.error());

  std::vector<LaunchOption> options = defaultLaunchFlags();
  options.push_back(launchFlag("headless", false));
  // Neither cancel function is ever called: the browser must outlive us.
  auto [launcher, cancelLauncher] = newBrowserLauncher(Context::background(), options);
  auto [session, cancelSession] = newBrowserSession(launcher);

  if (staying) {
    StaySignedInOptions watch{
        .portalUrl = portalUrl(),
        .readConfig = readConfig,
        .say = [](std::string_view line) { logLine(line); },
        .afterFirstOutcome = {},
    };
    if (Error err = staySignedIn(session, config.value(), watch)) fatal(err);
    exitSuccess();
  }
  if (Error err = runSteps(session, {stepList(submit(portalUrl(), config.value()))})) fatal(err);
  exitSuccess();
}
