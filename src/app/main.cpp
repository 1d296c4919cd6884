#include <cstdio>
#include <memory>

#include "app/arguments.h"
#include "app/fatal.h"
#include "app/program_log.h"
#include "browser/launch.h"
#include "browser/session.h"
#include "core/logger.h"
#include "credentials/config.h"
#include "credentials/stored_credentials.h"
#include "platform/console.h"
#include "platform/instance_lock.h"
#include "platform/process_hardening.h"
#include "platform/program_arguments.h"
#include "platform/termination.h"
#include "portal/portal_login.h"
#include "setup/setup_actions.h"
#include "setup/setup_conversation.h"
#include "setup/uninstall.h"
#include "watch/stay_signed_in.h"

using namespace portal;

namespace {

// The lock that keeps a user to one run that stays signed in.
constexpr const char* kWatcherLockName = "portal-login-stay-signed-in";

[[noreturn]] void printAndExit(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  exitSuccess();
}

// Ends the process with `status` (0 or 1), tearing nothing down.
[[noreturn]] void endWith(int status) {
  if (status != 0) exitFailure();
  exitSuccess();
}

// Earlier runs' profiles are swept once the run's outcome is out, so that
// the sweep delays neither the sign-in nor its report.
[[noreturn]] void finish(const Error& outcome) {
  if (outcome) reportFatal(outcome);
  removeLeftoverProfiles();
  if (outcome) exitFailure();
  exitSuccess();
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape): each value() follows its ok()
  startProgramLog();
  // Log lines reach the console the platform's way (wide output on Windows).
  setLogOutput(writeStandardError);
  Result<CommandLine> line = parseArguments(programArguments(argc, argv));
  if (!line.ok()) fatal(line.error());
  if (line.value().mode == ProgramMode::help) printAndExit(usageText());
  if (line.value().mode == ProgramMode::version) printAndExit(versionText());
  // The runs that hold the password for long keep it out of crash dumps;
  // the one-shot run is over within seconds.
  if (line.value().mode == ProgramMode::setup) {
    keepOutOfCrashDumps();
    // The actions hold the check's browser, which a setup without every
    // logon leaves signed in: they are never torn down, as the process
    // ends here with them in place.
    const std::unique_ptr<SetupActions> actions = machineSetupActions();
    endWith(runSetup(*actions, line.value().portalAddress, line.value().storedCredentials));
  }
  if (line.value().mode == ProgramMode::uninstall) endWith(runUninstall());
  const bool staying = line.value().mode == ProgramMode::staySignedIn;
  const std::string portal = line.value().portalAddress.value_or(portalUrl());

  if (staying) {
    keepOutOfCrashDumps();
    auto lock = takeInstanceLock(kWatcherLockName);
    if (!lock.ok()) fatal(lock.error());
    if (!lock.value()) {
      reportLine("another run is already keeping this user signed in");
      exitSuccess();
    }
    // Held until the process ends, however it ends.
    static InstanceLock held = std::move(*lock.value());
    exitOnTerminationRequest(0);
  }

  // The credentials come from config.json unless they are kept in the
  // credential store; either way before any browser starts.
  const bool stored = line.value().storedCredentials;
  Result<Config> config = stored ? readStoredConfig(portal) : readConfig();
  if (!config.ok()) finish(config.error());

  std::vector<LaunchOption> options = defaultLaunchFlags();
  options.push_back(launchFlag("headless", false));
  // Neither cancel function is ever called: the browser must outlive us.
  auto [launcher, cancelLauncher] = newBrowserLauncher(Context::background(), options);

  if (staying) {
    StaySignedInOptions watch{
        .portalUrl = portal,
        .readConfig = stored ? std::function<Result<Config>()>([portal] { return readStoredConfig(portal); })
                             : std::function<Result<Config>()>(readConfigAgain),
        .say = reportLine,
        .afterFirstOutcome = removeLeftoverProfiles,
        .credentials = stored ? storedCredentialsSource() : CredentialSource{},
    };
    // An error means there was no outcome before it: the browser did not start.
    if (Error err = staySignedIn(launcher, config.value(), watch)) finish(err);
    exitSuccess();
  }
  auto [session, cancelSession] = newBrowserSession(launcher);
  finish(runSteps(session, {stepList(submit(portal, config.value()))}));
}
