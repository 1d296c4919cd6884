#include "setup/setup_conversation.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "browser/launch.h"
#include "core/context.h"
#include "credentials/config.h"
#include "credentials/config_file.h"
#include "platform/console.h"
#include "platform/console_input.h"
#include "platform/credential_store.h"
#include "platform/default_gateways.h"
#include "platform/detached_process.h"
#include "platform/executable_path.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/logon_entry.h"
#include "platform/path.h"
#include "platform/program_install.h"
#include "platform/shell_command_line.h"
#include "platform/termination.h"
#include "portal/portal_address.h"
#include "portal/portal_page_check.h"
#include "setup/logon_command.h"
#include "watch/stay_signed_in.h"

namespace portal {

namespace {

// How long a proposed or typed portal has to show its login page: a
// gateway on the local network answers well within it.
constexpr std::chrono::seconds kPageCheckLimit{5};

// The file that shows whether config.json could be saved beside the
// program, before anything is asked.
constexpr const char* kWriteProbeName = ".portal-login-setup-probe";

void say(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  writeStandardOutput(line);
}

[[noreturn]] void cancelled() {
  say("setup cancelled");
  exitFailure();
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// An error's text as a sentence of its own.
std::string sentence(std::string text) {
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
    text.front() = static_cast<char>(text.front() - 'a' + 'A');
  return text + ".";
}

std::filesystem::path fileSystemPath(const std::string& utf8) { return {std::u8string(utf8.begin(), utf8.end())}; }

// The conversation's state: what was typed so far and the browser that
// checks it.
class Setup {
 public:
  Setup(std::string executable, std::optional<std::string> givenPortal, bool inStore)
      : executable_(std::move(executable)),
        folder_(directoryOf(executable_)),
        configPath_(joinPath(folder_, "config.json")),
        givenPortal_(std::move(givenPortal)),
        storeAskedFor_(inStore),
        inStore_(inStore) {}

  [[noreturn]] void run() {
    inStore_ = keepInStore();
    if (!inStore_ && !mayReplaceExistingConfig()) {
      say("config.json is kept as it is; setup changed nothing.");
      exitSuccess();
    }
    portal_ = askPortal();
    *typed_ = askCredentials();
    Check check = checkSignIn();
    while (check == Check::pageMoved) {
      // Nothing was typed where the page went; the user says where the
      // portal is, and the same credentials are checked there.
      say("Nothing was typed there. Type the portal's address again, or another one.");
      portal_ = askPortal(false);
      check = checkSignIn();
    }
    if (check == Check::notConfirmed && !answerOrCancel(yesOrNo("Save them anyway?", false))) {
      say("Nothing was saved. Run the setup again to save them once they can be checked.");
      exitFailure();
    }
    const bool everyLogon = answerOrCancel(yesOrNo("Sign in at every logon and stay signed in?", true));
    const bool removeConfig = inStore_ && mayRemoveOldConfig();
    save(everyLogon, check == Check::signedIn, removeConfig);
  }

 private:
  enum class Check { signedIn, notConfirmed, pageMoved };

  // An answer, or the end of the setup when the user ended the question.
  template <typename T>
  T answerOrCancel(std::optional<T> answer) {
    if (!answer) {
      // A browser left signed in by a setup that did not finish would be a
      // half-done setup too.
      if (signIn_) signIn_->closeBrowser();
      cancelled();
    }
    return std::move(*answer);
  }

  static constexpr const char* kAnswerTooLong = "That answer is longer than 64 KiB; type it again.";
  static_assert(kLongestAnswer == std::size_t{64} * 1024, "the text says how long an answer may be");

  std::string line(std::string_view prompt, bool hidden = false) {
    for (;;) {
      Answer answer = ask(prompt, hidden);
      if (answer.end != AnswerEnd::tooLong) {
        return answerOrCancel(answer.end == AnswerEnd::line ? std::optional(std::move(answer.text)) : std::nullopt);
      }
      say(kAnswerTooLong);
    }
  }

  std::optional<bool> yesOrNo(std::string_view question, bool byDefault) {
    const std::string prompt = std::string(question) + (byDefault ? " [Y/n] " : " [y/N] ");
    for (;;) {
      Answer answer = ask(prompt, false);
      if (answer.end == AnswerEnd::tooLong) {
        say(kAnswerTooLong);
        continue;
      }
      if (answer.end != AnswerEnd::line) return std::nullopt;
      const std::string word = trimmed(answer.text);
      if (word.empty()) return byDefault;
      if (word == "y" || word == "Y" || word == "yes" || word == "Yes") return true;
      if (word == "n" || word == "N" || word == "no" || word == "No") return false;
      say("Please answer y (yes) or n (no).");
    }
  }

  // Where the credentials are kept: the system's credential store where it
  // can be used and the user agrees (or asked for it), else config.json,
  // once it is known that the program's folder takes it.
  bool keepInStore() {
    // Told before anything is asked: the store failing only once the
    // credentials are checked would cost the user the whole conversation.
    if (Error unusable = credentialStoreWritable()) {
      say(sentence(unusable.text()));
      if (inStore_) {
        say("Run the setup without --stored-credentials to keep them in config.json.");
        exitFailure();
      }
      if (!folderIsWritable()) exitFailure();
      if (!answerOrCancel(yesOrNo("Keep the user name and password in config.json instead, in plain text?", true))) {
        say("Setup changed nothing. Once the credential store can be used, run the setup again.");
        exitSuccess();
      }
      return false;
    }
    if (inStore_) return true;
    if (answerOrCancel(yesOrNo(
            "Keep the user name and password in the system's credential store, rather than in config.json?", true))) {
      return true;
    }
    if (!folderIsWritable()) exitFailure();
    return false;
  }

  // Says plainly when config.json cannot be saved here, before the user
  // types anything.
  bool folderIsWritable() {
    if (existingConfig().kind == ExistingConfig::folder) {
      say("Setup cannot save config.json in the program's folder: " + configPath_ + " is a folder, not a file.");
      say("Move that folder elsewhere, or remove it, then run the setup again.");
      return false;
    }
    const std::string probe = joinPath(folder_, kWriteProbeName);
    if (Error err = replaceFile(probe, "", true)) {
      say("Setup cannot save config.json in the program's folder " + folder_ + " (" + err.text() + ").");
      say("Put the program in a folder of your own, for example " + ownProgramFolder() + ", and run its setup there.");
      return false;
    }
    std::error_code ignored;
    std::filesystem::remove(fileSystemPath(probe), ignored);
    return true;
  }

  // What is at config.json's path, which setup replaces or removes.
  struct ExistingConfig {
    enum Kind { nothing, file, link, folder } kind = nothing;
    // A link's file, through every link after it (or, with none there, what
    // the link names), and whether it is a file, where a password stays.
    std::string target;
    bool targetIsFile = false;
  };

  ExistingConfig existingConfig() const {
    namespace fs = std::filesystem;
    if (nothingAt(configPath_)) return {};
    const fs::path path = fileSystemPath(configPath_);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_directory(status)) return {.kind = ExistingConfig::folder, .target = {}, .targetIsFile = false};
    if (!fs::is_symlink(status)) return {.kind = ExistingConfig::file, .target = {}, .targetIsFile = false};
    fs::path target = fs::canonical(path, error);
    if (error) target = fs::read_symlink(path, error);
    const std::u8string text = target.u8string();
    return {.kind = ExistingConfig::link,
            .target = std::string(text.begin(), text.end()),
            .targetIsFile = fs::is_regular_file(path, error)};
  }

  // Replacing or removing a link at config.json's path touches the link
  // alone: the file it points to stays, with the password it holds.
  void sayLinkIsReplaced(const ExistingConfig& existing) {
    if (!existing.targetIsFile) {
      say("It is a link to " + existing.target + ", where there is no file.");
      return;
    }
    say("It is a link to " + existing.target + ". Saving puts a file of its own in place of the link; " +
        existing.target + " stays as it is, with the password it holds.");
  }
  void sayLinkTargetStays(const ExistingConfig& existing) {
    if (existing.kind != ExistingConfig::link || !existing.targetIsFile) return;
    say(existing.target +
        ", where the link config.json pointed, still holds the password it held: delete it "
        "yourself if nothing else needs it.");
  }

  bool mayReplaceExistingConfig() {
    const ExistingConfig existing = existingConfig();
    if (existing.kind == ExistingConfig::nothing) return true;
    say("There is a config.json already: " + configPath_);
    if (existing.kind == ExistingConfig::link) sayLinkIsReplaced(existing);
    return answerOrCancel(yesOrNo("Replace it with what you type now, once it is checked?", false));
  }

  // With the credentials in the store, a config.json that holds a password
  // is offered for removal: a link alone, since its file may serve others.
  // A folder, or a link to no file, holds none and is left alone.
  bool mayRemoveOldConfig() {
    const ExistingConfig existing = existingConfig();
    if (existing.kind == ExistingConfig::file) {
      say("config.json still holds a password in the clear: " + configPath_);
      return answerOrCancel(yesOrNo("Remove it?", true));
    }
    if (existing.kind != ExistingConfig::link || !existing.targetIsFile) return false;
    say("config.json is a link: " + configPath_);
    say("The file it points to, " + existing.target +
        ", holds a password in the clear. Setup removes the link "
        "alone, if you want; delete that file yourself if nothing else needs it.");
    return answerOrCancel(yesOrNo("Remove the link?", true));
  }

  // After the store failed to keep them, config.json on the user's word:
  // whether to save it.
  bool keepInConfigInstead() {
    if (storeAskedFor_) {
      say("With --stored-credentials setup keeps them nowhere else.");
      return false;
    }
    if (!folderIsWritable()) return false;
    const ExistingConfig existing = existingConfig();
    if (existing.kind != ExistingConfig::nothing) say("That replaces the config.json there: " + configPath_);
    if (existing.kind == ExistingConfig::link) sayLinkIsReplaced(existing);
    return answerOrCancel(yesOrNo("Keep them in config.json instead, in plain text?", true));
  }

  // The first candidate whose login page answers with the two fields.
  std::optional<std::string> proposedPortal() {
    std::vector<std::string> candidates;
    if (givenPortal_) candidates.push_back(*givenPortal_);
    candidates.push_back(portalUrl());
    for (const std::string& gateway : defaultGateways()) {
      Result<std::string> address = portalAddress(gateway);
      if (address.ok()) candidates.push_back(std::move(address.value()));
    }
    say("Looking for the portal's login page...");
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      bool seen = false;
      for (std::size_t j = 0; j < i; ++j) seen = seen || candidates[j] == candidates[i];
      if (!seen && !checkPortalPage(candidates[i], kPageCheckLimit)) return candidates[i];
    }
    return std::nullopt;
  }

  // With `propose`, the first address whose page answers is offered.
  std::string askPortal(bool propose = true) {
    const std::optional<std::string> proposal = propose ? proposedPortal() : std::nullopt;
    if (propose && !proposal) say("No login page answered at the usual addresses.");
    for (;;) {
      const std::string given = trimmed(line(proposal ? "Portal [" + *proposal + "]: " : "Portal address: "));
      if (given.empty()) {
        if (proposal) return *proposal;
        say("Type the portal's address, as in 10.0.0.1 or https://gateway.example.org/login.");
        continue;
      }
      Result<std::string> address = portalAddress(given);
      if (!address.ok()) {
        say(address.error().text() + ". Type the address again.");
        continue;
      }
      // Only the browser can fetch an https:// page: the sign-in checks it.
      if (address.value().starts_with("https://")) return address.value();
      Error check = checkPortalPage(address.value(), kPageCheckLimit);
      if (!check) return address.value();
      say("No login page at " + address.value() + ": " + check.text() + ". Check the address and type it again.");
    }
  }

  Config askCredentials() {
    for (;;) {
      Config config;
      config.Username = line("User name: ");
      config.Password = line("Password: ", true);
      if (Result<std::string> encoded = encodeConfig(config); !encoded.ok()) {
        say(encoded.error().text() + ". Type them again.");
        continue;
      }
      return config;
    }
  }

  Check checkSignIn() {
    std::vector<LaunchOption> options = defaultLaunchFlags();
    options.push_back(launchFlag("headless", false));
    // Neither is cancelled: a browser that is signed in outlives the setup.
    auto [launcher, cancelLauncher] = newBrowserLauncher(Context::background(), options);
    launcher_ = launcher;
    watchOptions_ = StaySignedInOptions{
        .portalUrl = portal_,
        // After a refusal the watcher signs in again with the credentials typed last.
        .readConfig = [typed = typed_] { return Result<Config>(*typed); },
        // The conversation says each outcome in its own words.
        .say = [](std::string_view) {},
        .afterFirstOutcome = {},
    };
    signIn_ = std::make_unique<PortalSignIn>(launcher_, watchOptions_);
    say("Signing in at " + portal_ + " in the browser to check them...");
    Result<PortalSignIn::Outcome> first = signIn_->signIn(*typed_);
    if (!first.ok()) {
      say("The browser could not be started to check them: " + first.error().text() + ".");
      say("Setup needs Chrome or Chromium, and a desktop to show its window on.");
      signIn_.reset();
      return Check::notConfirmed;
    }
    PortalSignIn::Outcome outcome = first.value();
    for (;;) {
      switch (outcome.kind) {
        case PortalSignIn::Kind::signedIn: say("Signed in: the portal accepted them."); return Check::signedIn;
        case PortalSignIn::Kind::refused:
          say("The portal refused them (" + outcome.line + "). Type the user name and password again.");
          askAgainAfterRefusal();
          outcome = signIn_->nextOutcome();
          continue;
        case PortalSignIn::Kind::refusedForNow:
          say("The portal did not let you sign in now (" + outcome.line + ").");
          return Check::notConfirmed;
        case PortalSignIn::Kind::challenged:
          say("The portal asks for more in the browser window (" + outcome.line + ").");
          return Check::notConfirmed;
        case PortalSignIn::Kind::noAnswer:
          say("The portal gave no answer to the sign-in (" + outcome.line + ").");
          return Check::notConfirmed;
        case PortalSignIn::Kind::pageMoved:
          say(sentence(outcome.line));
          signIn_->closeBrowser();
          signIn_.reset();
          return Check::pageMoved;
        case PortalSignIn::Kind::browserClosed:
          say("The browser window was closed before the portal answered.");
          signIn_.reset();
          return Check::notConfirmed;
      }
    }
  }

  // The watcher sends refused credentials never again, so only different
  // ones are taken.
  void askAgainAfterRefusal() {
    const Config refused = *typed_;
    for (;;) {
      Config again = askCredentials();
      if (again.Username != refused.Username || again.Password != refused.Password) {
        *typed_ = std::move(again);
        return;
      }
      say("Those are the ones the portal just refused. Type the user name and password again.");
    }
  }

  [[noreturn]] void save(bool everyLogon, bool signedIn, bool removeConfig) {
    const ExistingConfig old = existingConfig();
    if (inStore_) {
      if (Error err = storeCredentials(portal_, {.username = typed_->Username, .password = typed_->Password})) {
        say("The system's credential store could not keep them: " + err.text() + ".");
        // With nothing saved yet, no window stays signed in for them.
        if (signIn_) {
          signIn_->closeBrowser();
          say("The check's browser window is closed, as nothing is saved yet.");
        }
        signedIn = false;
        if (!keepInConfigInstead()) {
          say("Nothing was saved. Run the setup again, and keep them in config.json if the store keeps failing.");
          exitFailure();
        }
        inStore_ = false;
        removeConfig = false;
      }
    }
    if (!inStore_) {
      if (Error err = replaceFile(configPath_, encodeConfig(*typed_).value(), true)) {
        say("config.json could not be saved: " + err.text() + ".");
        exitFailure();
      }
    }
    bool configRemoved = false;
    if (removeConfig) {
      std::error_code error;
      configRemoved = std::filesystem::remove(fileSystemPath(configPath_), error);
      if (!configRemoved) {
        say("config.json could not be removed (" + (error ? error.message() : std::string("it is gone")) +
            "); delete it yourself: " + configPath_);
      }
    }
    const std::vector<std::string> command = logonCommand(executable_, portal_, inStore_);
    bool entryWritten = false;
    if (everyLogon) {
      if (Error err = installLogonEntry(command)) {
        say("The entry that signs you in at every logon could not be written: " + err.text() + ".");
      } else {
        entryWritten = true;
        // Without a browser to check with there is none to watch with either.
        if (signIn_) keepSignedInFromNow(command);
      }
    }
    say("");
    if (signedIn) say("You are signed in.");
    if (inStore_) {
      say("Your user name and password are kept in " + storedCredentialsLocation(portal_) + ".");
      if (configRemoved && old.kind == ExistingConfig::link) {
        say("The link config.json is removed.");
        sayLinkTargetStays(old);
      } else if (configRemoved) {
        say("config.json is removed.");
      }
    } else {
      say("config.json is saved, readable by you alone: " + configPath_);
      sayLinkTargetStays(old);
    }
    if (entryWritten) {
      say("At every logon this starts and keeps you signed in: " + shellCommandLine(command));
      say("It is written in " + logonEntryLocation() + ".");
      say("To undo it: " + shellCommandLine({executable_, "--uninstall"}) +
          (inStore_ ? " (it removes the stored user name and password too)." : " (config.json stays)."));
    } else {
      say("Nothing starts at logon. To sign in, run " +
          shellCommandLine(signInCommand(executable_, portal_, inStore_)) +
          "; run it with --setup again to change this.");
    }
    exitSuccess();
  }

  // The check's browser gives way to the program that stays signed in, which
  // outlives this console: the user ends with one window, watched.
  void keepSignedInFromNow(const std::vector<std::string>& command) {
    if (signIn_) signIn_->closeBrowser();
    const std::vector<std::string> arguments(command.begin() + 1, command.end());
    if (Result<long> started = startDetached(command.front(), arguments, {}); !started.ok()) {
      say("It could not be started now (" + started.error().text() + "); it starts at your next logon.");
    }
  }

  std::string executable_;
  std::string folder_;
  std::string configPath_;
  std::optional<std::string> givenPortal_;
  // --stored-credentials: the store or nothing.
  bool storeAskedFor_;
  bool inStore_;
  std::string portal_;
  // The credentials typed last, which the check's watcher reads.
  std::shared_ptr<Config> typed_ = std::make_shared<Config>();
  Context launcher_ = Context::background();
  // The sign-in reads its options for as long as it lives.
  StaySignedInOptions watchOptions_;
  std::unique_ptr<PortalSignIn> signIn_;
};

}  // namespace

void runSetup(const std::optional<std::string>& givenPortal, bool inStore) {
  Result<std::string> executable = executablePath();
  if (!executable.ok()) {
    say("Setup cannot tell where the program is: " + executable.error().text());
    exitFailure();
  }
  Setup(executable.value(), givenPortal, inStore).run();
}

}  // namespace portal
