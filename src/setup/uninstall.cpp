#include "setup/uninstall.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/credential_store.h"
#include "platform/executable_path.h"
#include "platform/file.h"
#include "platform/logon_entry.h"
#include "platform/path.h"
#include "settings/settings.h"
#include "watch/watcher_control.h"

namespace portal {

namespace {

// How long the running watcher may take to close its browser and end.
constexpr std::chrono::seconds kWatcherStopLimit{15};

void say(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  writeStandardOutput(line);
}

// First, so that it no longer signs in with what is removed next: whether
// one ran and has ended.
bool endRunningWatcher() {
  Result<std::optional<std::string>> running = runningWatcherStatus();
  if (running.ok() && !running.value()) return false;
  Result<bool> ended = stopRunningWatcher(kWatcherStopLimit);
  if (!ended.ok()) {
    say("The program that keeps you signed in could not be ended: " + ended.error().text() +
        ". Close its browser window to end it.");
    return false;
  }
  if (ended.value()) say("Ended the program that kept you signed in, and closed its browser window.");
  return ended.value();
}

}  // namespace

int runUninstall() {
  int status = 0;
  bool anything = endRunningWatcher();
  Result<bool> removed = removeLogonEntry();
  if (!removed.ok()) {
    say("The logon entry could not be removed: " + removed.error().text() +
        ". Delete it yourself if you no longer want it.");
    status = 1;
  } else if (removed.value()) {
    say("Removed the entry that signed you in at every logon: " + logonEntryLocation());
    anything = true;
  }
  // Whatever portal setup kept them for. A store that cannot be used is
  // not worth a word where setup's settings say it kept them in
  // config.json: nothing of setup's is in it.
  const Result<std::optional<Settings>> settingsBefore = readSettings();
  const bool keptInConfig = settingsBefore.ok() && settingsBefore.value() && !settingsBefore.value()->storedCredentials;
  Result<int> forgotten = removeAllStoredCredentials();
  if (!forgotten.ok()) {
    if (!keptInConfig) {
      say("Any user name and password kept in the system's credential store are left there: " +
          forgotten.error().text() + ".");
    }
  } else if (forgotten.value() > 0) {
    say("Removed the user name and password kept in the system's credential store.");
    anything = true;
  }
  Result<bool> settingsRemoved = removeSettings();
  Result<std::string> settings = settingsPath();
  const std::string settingsFile = settings.ok() ? settings.value() : "settings.json";
  if (!settingsRemoved.ok()) {
    say("Setup's settings could not be removed: " + settingsRemoved.error().text() + ". Delete " + settingsFile +
        " yourself.");
    status = 1;
  } else if (settingsRemoved.value()) {
    say("Removed setup's settings: " + settingsFile);
    anything = true;
  }
  if (!anything && removed.ok()) {
    say("There is nothing to remove: setup wrote no logon entry (" + logonEntryLocation() + ")" +
        (forgotten.ok() ? " and keeps no user name or password in the system's credential store." : "."));
  }
  if (Result<std::string> executable = executablePath(); executable.ok()) {
    const std::string config = joinPath(directoryOf(executable.value()), "config.json");
    if (!nothingAt(config)) {
      say("config.json is left where it is: " + config + " (delete it yourself if you no longer need it).");
    }
  }
  return status;
}

}  // namespace portal
