#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "credentials/config.h"
#include "platform/console_input.h"
#include "settings/settings.h"
#include "watch/stay_signed_in.h"

namespace portal {

// What is at config.json's path, which setup replaces or removes.
struct ExistingConfig {
  enum Kind { nothing, file, link, folder } kind = nothing;
  // A link's file, through every link after it (or, with none there, what
  // the link names), and whether it is a file, where a password stays.
  std::string target;
  bool targetIsFile = false;
};

// Whether the check can start a browser window: one is installed
// (findBrowserExecutable finds Chrome, Chromium or Edge) and there is a
// desktop to show it on.
enum class BrowserAtHand { ready, noBrowser, noDisplay };

// What setup does on the console, in the browser and on the machine. The
// conversation (setup_conversation.h) decides; these carry it out, each to
// its end, and say how it went. machineSetupActions() makes the real ones;
// tests script their own. The main thread.
class SetupActions {
 public:
  virtual ~SetupActions() = default;

  // One question and its answer (ask() in platform/console_input.h).
  virtual Answer ask(std::string_view prompt, bool hidden) = 0;
  // One line on standard output; on a terminal broken at spaces to fit its
  // width, as a question's prompt is.
  virtual void say(std::string_view line) = 0;
  // Whether the user asked to stop (Ctrl-C) since setup began, outside a
  // question: the look at a portal's page and the check then end soon, and
  // the conversation at its next step.
  virtual bool stopRequested() = 0;

  // The running program's full path, beside which config.json goes.
  virtual Result<std::string> programPath() = 0;

  // The system's credential store (platform/credential_store.h): whether it
  // can keep credentials now, told without writing any; keeping them for a
  // portal; where the user finds them.
  virtual Error credentialStoreWritable() = 0;
  virtual Error storeCredentials(const std::string& portalUrl, const Config& credentials) = 0;
  virtual std::string storedCredentialsLocation(const std::string& portalUrl) = 0;
  // Whether the store's use may make the desktop ask for the keyring's
  // password in a window of its own.
  virtual bool storeMayAskForItsPassword() = 0;
  // Removes what the store keeps for `portalUrl`, or for every portal:
  // whether there was something, how many there were.
  virtual Result<bool> removeStoredCredentials(const std::string& portalUrl) = 0;
  virtual Result<int> removeAllStoredCredentials() = 0;
  // The user name kept in the store for `portalUrl`, or else in
  // config.json, read without the password ever being shown; nothing when
  // none can be read there.
  virtual std::optional<std::string> keptUserName(bool inStore, const std::string& portalUrl) = 0;

  // Setup's settings (settings/settings.h): those of an earlier setup,
  // nothing when there are none, and saving them whole.
  virtual Result<std::optional<Settings>> readSettings() = 0;
  virtual Error saveSettings(const Settings& settings) = 0;
  // Where they are, for messages.
  virtual std::string settingsLocation() = 0;

  virtual ExistingConfig existingConfig(const std::string& path) = 0;
  // Whether a file that only this user can read can be made in `folder`:
  // one is made there, and removed.
  virtual Error tryWritingIn(const std::string& folder) = 0;
  // Replaces the file at `path` in one step, readable by this user alone
  // (replaceFile); a link there is replaced, never written through.
  virtual Error writeOwnerOnlyFile(const std::string& path, std::string_view bytes) = 0;
  // Removes the file or link at `path` (a link alone); "it is gone" when
  // nothing was there.
  virtual Error removeFile(const std::string& path) = 0;
  // A folder of the user's own for the program, for messages.
  virtual std::string ownProgramFolder() = 0;

  // The system's default gateways, where a portal may be.
  virtual std::vector<std::string> defaultGateways() = 0;
  // Whether `url` shows a login page the program can use (checkPortalPage),
  // waiting at most 5 s.
  virtual Error checkPortalPage(const std::string& url) = 0;

  // Whether the check can start its window, told before anything is asked.
  virtual BrowserAtHand browserAtHand() = 0;
  // The check: starts a browser window and signs in at `portalUrl` with
  // `credentials`, returning the first outcome; `started` is called once
  // the browser runs, before the sign-in. An error when the browser could
  // not be started. The window is watched as staySignedIn watches it, and
  // stays (signed in) until closeBrowser, or until the process ends: it
  // outlives a process that ends without tearing these down. A request to
  // stop ends it with Kind::interrupted.
  virtual Result<PortalSignIn::Outcome> signIn(const std::string& portalUrl, const Config& credentials,
                                               const std::function<void()>& started) = 0;
  // After a refusal: the check's next outcome, once it has signed in again
  // with `credentials`.
  virtual PortalSignIn::Outcome signInAgain(const Config& credentials) = 0;
  // Closes the check's window as its user would (the page signs out as it
  // goes), and returns once it is gone; nothing when there is none.
  virtual void closeBrowser() = 0;

  // The entry that runs `command` at every logon (platform/logon_entry.h),
  // its removal (whether there was one), and where it is, for messages.
  virtual Error installLogonEntry(const std::vector<std::string>& command) = 0;
  virtual Result<bool> removeLogonEntry() = 0;
  virtual std::string logonEntryLocation() = 0;
  // Starts `command` detached, to outlive this program and its console.
  virtual Error startDetached(const std::vector<std::string>& command) = 0;

  // The program that keeps the user signed in (watch/watcher_control.h):
  // its status in one line, nothing when none runs; ending it, waiting a
  // few seconds until it has ended (whether one ran); and, after one was
  // started, its status as soon as it answers, waiting a few seconds for
  // it (nothing when none runs by then).
  virtual Result<std::optional<std::string>> runningWatcherStatus() = 0;
  virtual Result<bool> stopRunningWatcher() = 0;
  virtual Result<std::optional<std::string>> startedWatcherStatus() = 0;
  // `words` as a line for the user's shell (platform/shell_command_line.h).
  virtual std::string shellCommandLine(const std::vector<std::string>& words) = 0;
};

// The actions on this machine: its console, its credential store, the
// program's folder, the network, a real browser, the user's logon entry.
std::unique_ptr<SetupActions> machineSetupActions();

}  // namespace portal
