#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/arguments.h"
#include "app/fatal.h"
#include "app/program_log.h"
#include "app/watcher_icon.h"
#include "browser/launch.h"
#include "browser/session.h"
#include "core/logger.h"
#include "credentials/config.h"
#include "credentials/stored_credentials.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/instance_lock.h"
#include "platform/process_hardening.h"
#include "platform/program_arguments.h"
#include "platform/termination.h"
#include "portal/portal_login.h"
#include "settings/settings.h"
#include "setup/setup_actions.h"
#include "setup/setup_conversation.h"
#include "setup/uninstall.h"
#include "watch/stay_signed_in.h"
#include "watch/watcher_control.h"
#include "watch/watcher_notices.h"
#include "watch/watcher_service.h"

using namespace portal;

namespace {

// How long --stop waits for the watcher to end: closing its browser may
// take it 10 s.
constexpr std::chrono::seconds kStopLimit{15};

[[noreturn]] void printAndExit(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  exitSuccess();
}

// Ends the process with `status` (0 or 1), tearing nothing down.
[[noreturn]] void endWith(int status) {
  if (status != 0) exitFailure();
  exitSuccess();
}

[[noreturn]] void sayAndEndWith(std::string line, int status) {
  line += '\n';
  writeStandardOutput(line);
  endWith(status);
}

// --status: the running watcher's line, or that none runs.
[[noreturn]] void sayWatcherStatus() {
  Result<std::optional<std::string>> status = runningWatcherStatus();
  if (!status.ok()) fatal(status.error());
  if (!status.value()) {
    sayAndEndWith(
        "Nothing keeps you signed in on this machine now: no portal-login --stay-signed-in runs for you. To start "
        "one, run: portal-login --stay-signed-in",
        1);
  }
  sayAndEndWith(*status.value(), 0);
}

// --stop: the running watcher ends as closing its window ends it.
[[noreturn]] void stopWatcher() {
  Result<bool> stopped = stopRunningWatcher(kStopLimit);
  if (!stopped.ok()) fatal(stopped.error());
  sayAndEndWith(stopped.value() ? "Stopped: the portal-login --stay-signed-in that kept you signed in closed its "
                                  "browser window and ended."
                                : "Nothing to stop: no portal-login --stay-signed-in runs for you on this machine.",
                0);
}

// The watcher's lock, held until the process ends, however it ends; when
// another watcher holds it, this run says so, with what that one is
// doing, and ends with status 0.
InstanceLock takeWatcherLock() {
  // A run that looks whether a watcher runs (--status, --stop) holds the
  // lock for a moment, as does a watcher on its way out: when asked, none
  // of them runs, and the lock is tried again.
  for (int tries = 1;; ++tries) {
    Result<std::optional<InstanceLock>> lock = takeInstanceLock(kWatcherName);
    if (!lock.ok()) fatal(lock.error());
    if (lock.value()) return std::move(*lock.value());
    Result<std::optional<std::string>> status = runningWatcherStatus();
    if (status.ok() && !status.value() && tries < 3) continue;
    std::string line = "another run is already keeping this user signed in";
    if (status.ok() && status.value()) line.append("; it says: ").append(*status.value());
    reportLine(line);
    exitSuccess();
  }
}

// What setup chose, where the options leave something to it; nothing when
// there is no settings file. A file that cannot be used ends the run.
std::optional<Settings> settingsFor(const CommandLine& line) {
  if (line.portalAddress && (line.storedCredentials || line.configJson)) return std::nullopt;
  // Without a folder for settings (no home) there are none.
  if (!settingsPath().ok()) return std::nullopt;
  Result<std::optional<Settings>> settings = readSettings();
  if (!settings.ok()) {
    std::string text = "cannot use the settings that setup saved: ";
    text += settings.error().text();
    fatal(Error::make(text.append("; run portal-login --setup again to save them anew")));
  }
  return settings.value();
}

// Whether the program was never set up here: neither config.json beside it
// nor a settings file is there.
bool neverSetUp() {
  Result<std::string> config = configPath();
  if (!config.ok() || !nothingAt(config.value())) return false;
  Result<std::string> settings = settingsPath();
  return !settings.ok() || nothingAt(settings.value());
}

// Earlier runs' profiles are swept once the run's outcome is out, so that
// the sweep delays neither the sign-in nor its report. `hint`: a line for
// the person at the terminal, after the fatal line.
[[noreturn]] void finish(const Error& outcome, std::string_view hint = {}) {
  if (outcome) reportFatal(outcome);
  if (!hint.empty()) writeStandardError(hint);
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
  if (line.value().mode == ProgramMode::status) sayWatcherStatus();
  if (line.value().mode == ProgramMode::stop) stopWatcher();
  const bool staying = line.value().mode == ProgramMode::staySignedIn;
  // The options first, then what setup chose, then the built-in portal and
  // config.json.
  const std::optional<Settings> settings = settingsFor(line.value());
  const std::string portal = line.value().portalAddress.value_or(settings ? settings->portal : portalUrl());
  const bool stored =
      line.value().storedCredentials || (!line.value().configJson && settings && settings->storedCredentials);

  // --status and --stop reach the watcher through its channel.
  static std::optional<WatcherService> service;
  // The desktop's notifications of troubles and their ends, where it shows them.
  static std::optional<WatcherNotices> notices;
  if (staying) {
    keepOutOfCrashDumps();
    static InstanceLock held = takeWatcherLock();
    exitOnTerminationRequest(0);
    Result<WatcherService> opened = WatcherService::open({.url = portal, .storedCredentials = stored});
    if (opened.ok()) {
      service.emplace(std::move(opened.value()));
    } else {
      std::string text = "portal-login --status and --stop cannot reach this run: ";
      reportLine(text += opened.error().text());
    }
    notices = WatcherNotices::open({.url = portal, .storedCredentials = stored}, reportLine);
  }

  // The credentials come from config.json unless they are kept in the
  // credential store; either way before any browser starts.
  Result<Config> config = stored ? readStoredConfig(portal) : readConfig();
  if (!config.ok()) {
    // The first run on a machine, before any setup: a person at a terminal
    // is also told where to begin.
    const bool firstRun = !stored && errorIsTerminal() && neverSetUp();
    finish(config.error(), firstRun ? "To set the program up, run: portal-login --setup\n" : "");
  }

  std::vector<LaunchOption> options = defaultLaunchFlags();
  options.push_back(launchFlag("headless", false));
  // Neither cancel function is ever called: the browser must outlive us.
  auto [launcher, cancelLauncher] = newBrowserLauncher(Context::background(), options);

  if (staying) {
    // The notification area's icon, on Windows.
    static std::optional<WatcherIcon> icon =
        WatcherIcon::start(line.value(), {.url = portal, .storedCredentials = stored}, reportLine);
    StaySignedInOptions watch{
        .portalUrl = portal,
        .readConfig = stored ? std::function<Result<Config>()>([portal] { return readStoredConfig(portal); })
                             : std::function<Result<Config>()>(readConfigAgain),
        .say = reportLine,
        .afterFirstOutcome = removeLeftoverProfiles,
        .credentials = stored ? storedCredentialsSource() : CredentialSource{},
        .statusChanged =
            [](const WatchStatus& status) {
              if (service) service->publish(status);
              if (notices) notices->tell(status);
              if (icon) icon->show(status);
            },
        .stopWith =
            [](std::function<void()> askToStop) {
              if (service) service->stopWith(std::move(askToStop));
            },
    };
    // An error means there was no outcome before it: the browser did not start.
    if (Error err = staySignedIn(launcher, config.value(), watch)) finish(err);
    exitSuccess();
  }
  auto [session, cancelSession] = newBrowserSession(launcher);
  finish(runSteps(session, {stepList(submit(portal, config.value()))}));
}
