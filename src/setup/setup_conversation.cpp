#include "setup/setup_conversation.h"

#include <string_view>
#include <utility>
#include <vector>

#include "credentials/config_file.h"
#include "platform/path.h"
#include "portal/portal_address.h"
#include "setup/logon_command.h"

namespace portal {

namespace {

constexpr const char* kAnswerTooLong = "That answer is longer than 64 KiB; type it again.";
static_assert(kLongestAnswer == std::size_t{64} * 1024, "the text says how long an answer may be");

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

// Where a step of the conversation leaves it: nothing when the next step
// follows, else the exit status the setup ends with.
using Ending = std::optional<int>;

// What the user chose, as the conversation goes; save() writes it.
struct SetupAnswers {
  // In the system's credential store, else in config.json.
  bool inStore = false;
  std::string portal;
  // The ones typed last, which the check signs in with.
  Config credentials;
  bool everyLogon = false;
  // With the store: the config.json (or its link) that holds a password goes.
  bool removeOldConfig = false;
};

// The conversation's state: what was chosen so far and whether the check's
// window is open.
class Setup {
 public:
  Setup(SetupActions& actions, std::string executable, std::optional<std::string> givenPortal, bool inStore)
      : actions_(actions),
        executable_(std::move(executable)),
        folder_(directoryOf(executable_)),
        configPath_(joinPath(folder_, "config.json")),
        givenPortal_(std::move(givenPortal)),
        storeAskedFor_(inStore) {}

  int run() {
    if (Ending end = chooseWhereToKeep()) return *end;
    if (!answers_.inStore) {
      if (Ending end = keepOrReplaceExistingConfig()) return *end;
    }
    std::optional<std::string> portal = askPortal(true);
    if (!portal) return cancelled();
    answers_.portal = std::move(*portal);
    std::optional<Config> typed = askCredentials();
    if (!typed) return cancelled();
    answers_.credentials = std::move(*typed);
    Check check = checkSignIn();
    while (check == Check::pageMoved) {
      // Nothing was typed where the page went; the user says where the
      // portal is, and the same credentials are checked there.
      say("Nothing was typed there. Type the portal's address again, or another one.");
      portal = askPortal(false);
      if (!portal) return cancelled();
      answers_.portal = std::move(*portal);
      check = checkSignIn();
    }
    if (check == Check::cancelled) return cancelled();
    if (check == Check::notConfirmed) {
      const std::optional<bool> anyway = yesOrNo("Save them anyway?", false);
      if (!anyway) return cancelled();
      if (!*anyway) {
        say("Nothing was saved. Run the setup again to save them once they can be checked.");
        return 1;
      }
    }
    const std::optional<bool> everyLogon = yesOrNo("Sign in at every logon and stay signed in?", true);
    if (!everyLogon) return cancelled();
    answers_.everyLogon = *everyLogon;
    if (answers_.inStore) {
      const std::optional<bool> remove = mayRemoveOldConfig();
      if (!remove) return cancelled();
      answers_.removeOldConfig = *remove;
    }
    return save(check == Check::signedIn);
  }

 private:
  enum class Check { signedIn, notConfirmed, pageMoved, cancelled };
  // The check's window: none (never started, or closed by its user), open,
  // or closed by setup, whose watcher can still take its place.
  enum class Window { none, open, closed };

  void say(std::string_view text) { actions_.say(text); }

  // A question ended by the user ends the setup. A browser left signed in
  // by a setup that did not finish would be a half-done setup too.
  int cancelled() {
    closeWindow();
    say("setup cancelled");
    return 1;
  }

  void closeWindow() {
    if (window_ != Window::open) return;
    actions_.closeBrowser();
    window_ = Window::closed;
  }

  // The line typed at `prompt`; nothing when the user ended the question.
  std::optional<std::string> line(std::string_view prompt, bool hidden = false) {
    for (;;) {
      Answer answer = actions_.ask(prompt, hidden);
      if (answer.end == AnswerEnd::line) return std::move(answer.text);
      if (answer.end != AnswerEnd::tooLong) return std::nullopt;
      say(kAnswerTooLong);
    }
  }

  std::optional<bool> yesOrNo(std::string_view question, bool byDefault) {
    const std::string prompt = std::string(question) + (byDefault ? " [Y/n] " : " [y/N] ");
    for (;;) {
      const std::optional<std::string> answer = line(prompt);
      if (!answer) return std::nullopt;
      const std::string word = trimmed(*answer);
      if (word.empty()) return byDefault;
      if (word == "y" || word == "Y" || word == "yes" || word == "Yes") return true;
      if (word == "n" || word == "N" || word == "no" || word == "No") return false;
      say("Please answer y (yes) or n (no).");
    }
  }

  // Where the credentials are kept: the system's credential store where it
  // can be used and the user agrees (or asked for it), else config.json,
  // once it is known that the program's folder takes it.
  Ending chooseWhereToKeep() {
    // Told before anything is asked: the store failing only once the
    // credentials are checked would cost the user the whole conversation.
    if (Error unusable = actions_.credentialStoreWritable()) {
      say(sentence(unusable.text()));
      if (storeAskedFor_) {
        say("Run the setup without --stored-credentials to keep them in config.json.");
        return 1;
      }
      if (!folderIsWritable()) return 1;
      const std::optional<bool> plainText =
          yesOrNo("Keep the user name and password in config.json instead, in plain text?", true);
      if (!plainText) return cancelled();
      if (!*plainText) {
        say("Setup changed nothing. Once the credential store can be used, run the setup again.");
        return 0;
      }
      answers_.inStore = false;
      return std::nullopt;
    }
    if (storeAskedFor_) {
      answers_.inStore = true;
      return std::nullopt;
    }
    const std::optional<bool> inStore =
        yesOrNo("Keep the user name and password in the system's credential store, rather than in config.json?", true);
    if (!inStore) return cancelled();
    answers_.inStore = *inStore;
    if (!answers_.inStore && !folderIsWritable()) return 1;
    return std::nullopt;
  }

  // Says plainly when config.json cannot be saved here, before the user
  // types anything.
  bool folderIsWritable() {
    if (actions_.existingConfig(configPath_).kind == ExistingConfig::folder) {
      say("Setup cannot save config.json in the program's folder: " + configPath_ + " is a folder, not a file.");
      say("Move that folder elsewhere, or remove it, then run the setup again.");
      return false;
    }
    if (Error err = actions_.tryWritingIn(folder_)) {
      say("Setup cannot save config.json in the program's folder " + folder_ + " (" + err.text() + ").");
      say("Put the program in a folder of your own, for example " + actions_.ownProgramFolder() +
          ", and run its setup there.");
      return false;
    }
    return true;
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

  // A config.json there already is replaced only on the user's word.
  Ending keepOrReplaceExistingConfig() {
    const ExistingConfig existing = actions_.existingConfig(configPath_);
    if (existing.kind == ExistingConfig::nothing) return std::nullopt;
    say("There is a config.json already: " + configPath_);
    if (existing.kind == ExistingConfig::link) sayLinkIsReplaced(existing);
    const std::optional<bool> replace = yesOrNo("Replace it with what you type now, once it is checked?", false);
    if (!replace) return cancelled();
    if (!*replace) {
      say("config.json is kept as it is; setup changed nothing.");
      return 0;
    }
    return std::nullopt;
  }

  // With the credentials in the store, a config.json that holds a password
  // is offered for removal: a link alone, since its file may serve others.
  // A folder, or a link to no file, holds none and is left alone. Nothing
  // when the user ended the question.
  std::optional<bool> mayRemoveOldConfig() {
    const ExistingConfig existing = actions_.existingConfig(configPath_);
    if (existing.kind == ExistingConfig::file) {
      say("config.json still holds a password in the clear: " + configPath_);
      return yesOrNo("Remove it?", true);
    }
    if (existing.kind != ExistingConfig::link || !existing.targetIsFile) return false;
    say("config.json is a link: " + configPath_);
    say("The file it points to, " + existing.target +
        ", holds a password in the clear. Setup removes the link "
        "alone, if you want; delete that file yourself if nothing else needs it.");
    return yesOrNo("Remove the link?", true);
  }

  // After the store failed to keep them, config.json on the user's word:
  // whether to save it. Nothing when the user ended the question.
  std::optional<bool> keepInConfigInstead() {
    if (storeAskedFor_) {
      say("With --stored-credentials setup keeps them nowhere else.");
      return false;
    }
    if (!folderIsWritable()) return false;
    const ExistingConfig existing = actions_.existingConfig(configPath_);
    if (existing.kind != ExistingConfig::nothing) say("That replaces the config.json there: " + configPath_);
    if (existing.kind == ExistingConfig::link) sayLinkIsReplaced(existing);
    return yesOrNo("Keep them in config.json instead, in plain text?", true);
  }

  // The first candidate whose login page answers with the two fields: the
  // one given with --portal, the built-in one, the default gateways.
  std::optional<std::string> proposedPortal() {
    std::vector<std::string> candidates;
    if (givenPortal_) candidates.push_back(*givenPortal_);
    candidates.push_back(portalUrl());
    for (const std::string& gateway : actions_.defaultGateways()) {
      Result<std::string> address = portalAddress(gateway);
      if (address.ok()) candidates.push_back(std::move(address.value()));
    }
    say("Looking for the portal's login page...");
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      bool seen = false;
      for (std::size_t j = 0; j < i; ++j) seen = seen || candidates[j] == candidates[i];
      if (!seen && !actions_.checkPortalPage(candidates[i])) return candidates[i];
    }
    return std::nullopt;
  }

  // The portal's address; with `propose`, the first address whose page
  // answers is offered. Nothing when the user ended the question.
  std::optional<std::string> askPortal(bool propose) {
    const std::optional<std::string> proposal = propose ? proposedPortal() : std::nullopt;
    if (propose && !proposal) say("No login page answered at the usual addresses.");
    for (;;) {
      const std::optional<std::string> typed = line(proposal ? "Portal [" + *proposal + "]: " : "Portal address: ");
      if (!typed) return std::nullopt;
      const std::string given = trimmed(*typed);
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
      Error check = actions_.checkPortalPage(address.value());
      if (!check) return address.value();
      say("No login page at " + address.value() + ": " + check.text() + ". Check the address and type it again.");
    }
  }

  // Nothing when the user ended a question.
  std::optional<Config> askCredentials() {
    for (;;) {
      std::optional<std::string> username = line("User name: ");
      if (!username) return std::nullopt;
      std::optional<std::string> password = line("Password: ", true);
      if (!password) return std::nullopt;
      Config config{.Username = std::move(*username), .Password = std::move(*password)};
      if (Result<std::string> encoded = encodeConfig(config); !encoded.ok()) {
        say(encoded.error().text() + ". Type them again.");
        continue;
      }
      return config;
    }
  }

  Check checkSignIn() {
    say("Signing in at " + answers_.portal + " in the browser to check them...");
    Result<PortalSignIn::Outcome> first = actions_.signIn(answers_.portal, answers_.credentials);
    if (!first.ok()) {
      say("The browser could not be started to check them: " + first.error().text() + ".");
      say("Setup needs Chrome or Chromium, and a desktop to show its window on.");
      window_ = Window::none;
      return Check::notConfirmed;
    }
    window_ = Window::open;
    PortalSignIn::Outcome outcome = first.value();
    for (;;) {
      switch (outcome.kind) {
        case PortalSignIn::Kind::signedIn: say("Signed in: the portal accepted them."); return Check::signedIn;
        case PortalSignIn::Kind::refused: {
          say("The portal refused them (" + outcome.line + "). Type the user name and password again.");
          std::optional<Config> again = askAgainAfterRefusal();
          if (!again) return Check::cancelled;
          answers_.credentials = std::move(*again);
          outcome = actions_.signInAgain(answers_.credentials);
          continue;
        }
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
          closeWindow();
          window_ = Window::none;
          return Check::pageMoved;
        case PortalSignIn::Kind::browserClosed:
          say("The browser window was closed before the portal answered.");
          window_ = Window::none;
          return Check::notConfirmed;
        case PortalSignIn::Kind::interrupted: return Check::cancelled;
      }
    }
  }

  // The watcher sends refused credentials never again, so only different
  // ones are taken. Nothing when the user ended a question.
  std::optional<Config> askAgainAfterRefusal() {
    for (;;) {
      std::optional<Config> again = askCredentials();
      if (!again) return std::nullopt;
      if (again->Username != answers_.credentials.Username || again->Password != answers_.credentials.Password) {
        return again;
      }
      say("Those are the ones the portal just refused. Type the user name and password again.");
    }
  }

  // What save() did, for the summary.
  struct Saved {
    bool signedIn = false;
    // What was at config.json's path before.
    ExistingConfig old;
    bool configRemoved = false;
    std::vector<std::string> logonCommand;
    bool entryWritten = false;
  };

  int save(bool signedIn) {
    Saved saved{.signedIn = signedIn,
                .old = actions_.existingConfig(configPath_),
                .configRemoved = false,
                .logonCommand = {},
                .entryWritten = false};
    if (answers_.inStore) {
      if (Error err = actions_.storeCredentials(answers_.portal, answers_.credentials)) {
        say("The system's credential store could not keep them: " + err.text() + ".");
        // With nothing saved yet, no window stays signed in for them.
        if (window_ == Window::open) {
          closeWindow();
          say("The check's browser window is closed, as nothing is saved yet.");
        }
        saved.signedIn = false;
        const std::optional<bool> instead = keepInConfigInstead();
        if (!instead) return cancelled();
        if (!*instead) {
          say("Nothing was saved. Run the setup again, and keep them in config.json if the store keeps failing.");
          return 1;
        }
        answers_.inStore = false;
        answers_.removeOldConfig = false;
      }
    }
    if (!answers_.inStore) {
      if (Error err = actions_.writeOwnerOnlyFile(configPath_, encodeConfig(answers_.credentials).value())) {
        say("config.json could not be saved: " + err.text() + ".");
        return 1;
      }
    }
    if (answers_.removeOldConfig) {
      if (Error err = actions_.removeFile(configPath_)) {
        say("config.json could not be removed (" + err.text() + "); delete it yourself: " + configPath_);
      } else {
        saved.configRemoved = true;
      }
    }
    saved.logonCommand = logonCommand(executable_, answers_.portal, answers_.inStore);
    if (answers_.everyLogon) {
      if (Error err = actions_.installLogonEntry(saved.logonCommand)) {
        say("The entry that signs you in at every logon could not be written: " + err.text() + ".");
      } else {
        saved.entryWritten = true;
        // Without a browser to check with there is none to watch with either.
        if (window_ != Window::none) keepSignedInFromNow(saved.logonCommand);
      }
    }
    sayWhatWasSaved(saved);
    return 0;
  }

  // The check's window gives way to the program that stays signed in, which
  // outlives this console: the user ends with one window, watched.
  void keepSignedInFromNow(const std::vector<std::string>& command) {
    closeWindow();
    if (Error err = actions_.startDetached(command)) {
      say("It could not be started now (" + err.text() + "); it starts at your next logon.");
    }
  }

  void sayWhatWasSaved(const Saved& saved) {
    say("");
    if (saved.signedIn) say("You are signed in.");
    if (answers_.inStore) {
      say("Your user name and password are kept in " + actions_.storedCredentialsLocation(answers_.portal) + ".");
      if (saved.configRemoved && saved.old.kind == ExistingConfig::link) {
        say("The link config.json is removed.");
        sayLinkTargetStays(saved.old);
      } else if (saved.configRemoved) {
        say("config.json is removed.");
      }
    } else {
      say("config.json is saved, readable by you alone: " + configPath_);
      sayLinkTargetStays(saved.old);
    }
    if (saved.entryWritten) {
      say("At every logon this starts and keeps you signed in: " + actions_.shellCommandLine(saved.logonCommand));
      say("It is written in " + actions_.logonEntryLocation() + ".");
      say("To undo it: " + actions_.shellCommandLine({executable_, "--uninstall"}) +
          (answers_.inStore ? " (it removes the stored user name and password too)." : " (config.json stays)."));
    } else {
      say("Nothing starts at logon. To sign in, run " +
          actions_.shellCommandLine(signInCommand(executable_, answers_.portal, answers_.inStore)) +
          "; run it with --setup again to change this.");
    }
  }

  SetupActions& actions_;
  const std::string executable_;
  const std::string folder_;
  const std::string configPath_;
  const std::optional<std::string> givenPortal_;
  // --stored-credentials: the store or nothing.
  const bool storeAskedFor_;
  SetupAnswers answers_;
  Window window_ = Window::none;
};

}  // namespace

int runSetup(SetupActions& actions, const std::optional<std::string>& givenPortal, bool inStore) {
  Result<std::string> executable = actions.programPath();
  if (!executable.ok()) {
    actions.say("Setup cannot tell where the program is: " + executable.error().text());
    return 1;
  }
  return Setup(actions, std::move(executable.value()), givenPortal, inStore).run();
}

}  // namespace portal
