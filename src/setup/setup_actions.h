#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "credentials/config.h"
#include "platform/console_input.h"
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

// What setup does on the console, in the browser and on the machine. The
// conversation (setup_conversation.h) decides; these carry it out, each to
// its end, and say how it went. machineSetupActions() makes the real ones;
// tests script their own. The main thread.
class SetupActions {
 public:
  virtual ~SetupActions() = default;

  // One question and its answer (ask() in platform/console_input.h).
  virtual Answer ask(std::string_view prompt, bool hidden) = 0;
  // One line on standard output.
  virtual void say(std::string_view line) = 0;

  // The running program's full path, beside which config.json goes.
  virtual Result<std::string> programPath() = 0;

  // The system's credential store (platform/credential_store.h): whether it
  // can keep credentials now, told without writing any; keeping them for a
  // portal; where the user finds them.
  virtual Error credentialStoreWritable() = 0;
  virtual Error storeCredentials(const std::string& portalUrl, const Config& credentials) = 0;
  virtual std::string storedCredentialsLocation(const std::string& portalUrl) = 0;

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

  // The check: starts a browser window and signs in at `portalUrl` with
  // `credentials`, returning the first outcome; an error when the browser
  // could not be started. The window is watched as staySignedIn watches
  // it, and stays (signed in) until closeBrowser, or until the process
  // ends: it outlives a process that ends without tearing these down.
  virtual Result<PortalSignIn::Outcome> signIn(const std::string& portalUrl, const Config& credentials) = 0;
  // After a refusal: the check's next outcome, once it has signed in again
  // with `credentials`.
  virtual PortalSignIn::Outcome signInAgain(const Config& credentials) = 0;
  // Closes the check's window as its user would (the page signs out as it
  // goes), and returns once it is gone; nothing when there is none.
  virtual void closeBrowser() = 0;

  // The entry that runs `command` at every logon (platform/logon_entry.h),
  // and where it is, for messages.
  virtual Error installLogonEntry(const std::vector<std::string>& command) = 0;
  virtual std::string logonEntryLocation() = 0;
  // Starts `command` detached, to outlive this program and its console.
  virtual Error startDetached(const std::vector<std::string>& command) = 0;
  // `words` as a line for the user's shell (platform/shell_command_line.h).
  virtual std::string shellCommandLine(const std::vector<std::string>& words) = 0;
};

// The actions on this machine: its console, its credential store, the
// program's folder, the network, a real browser, the user's logon entry.
std::unique_ptr<SetupActions> machineSetupActions();

}  // namespace portal
