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

// What a watcher's line says after `prefix`, without what the watcher
// would do next ("; trying again ..."), which the check does not do.
std::string lineReason(std::string_view line, std::string_view prefix) {
  if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
  if (const std::size_t next = line.rfind("; trying again"); next != std::string_view::npos)
    line = line.substr(0, next);
  return std::string(line);
}

// The portal's own message, quoted once: `what` and, when the portal gave
// one, ": " and its words.
std::string withPortalMessage(const std::string& what, const std::string& message) {
  if (message.empty()) return what + ".";
  return what + ": \"" + message + "\".";
}

// The first line of an error, whose further lines (a browser's own log)
// mean nothing to the user, without its closing colon.
std::string gist(const std::string& text) {
  std::string first = text.substr(0, text.find('\n'));
  while (!first.empty() && (first.back() == ':' || first.back() == ' ')) first.pop_back();
  return first;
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

// How long the check's browser waits for the portal's answer, as the
// watcher does.
constexpr const char* kAnswerWait = "Waiting for the portal's answer (up to 30 s)...";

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
    lookAtEarlierSettings();
    sayWhetherTheCheckCanBeMade();
    if (Ending end = chooseWhereToKeep()) return *end;
    if (!answers_.inStore) {
      if (Ending end = keepOrReplaceExistingConfig()) return *end;
    }
    std::optional<std::string> portal = askPortal(true);
    if (!portal) return cancelled();
    answers_.portal = std::move(*portal);
    std::optional<Config> typed = askCredentials(keptUserName());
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
        // Nothing is saved for it, so no window stays signed in.
        const bool wasOpen = window_ == Window::open;
        closeWindow();
        say(wasOpen ? "Nothing was saved, and the check's browser window is closed. Run the setup again to save "
                      "them once they can be checked."
                    : "Nothing was saved. Run the setup again to save them once they can be checked.");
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
  bool stopped() { return actions_.stopRequested(); }

  // A second setup proposes what the first one chose. Settings it cannot
  // read are replaced by this setup's.
  void lookAtEarlierSettings() {
    Result<std::optional<Settings>> earlier = actions_.readSettings();
    if (!earlier.ok()) {
      say("The settings of an earlier setup cannot be read (" + earlier.error().text() +
          "); this setup replaces them.");
      return;
    }
    earlier_ = std::move(earlier.value());
  }

  // Told before anything is asked, so that nobody types their way to a
  // check that cannot be made.
  void sayWhetherTheCheckCanBeMade() {
    browser_ = actions_.browserAtHand();
    if (browser_ == BrowserAtHand::noBrowser) {
      say("No browser to check the user name and password with: setup signs in with Chrome, Chromium or "
          "Microsoft Edge, and none is installed. Install one to have them checked; without a check, setup "
          "can still save them.");
    } else if (browser_ == BrowserAtHand::noDisplay) {
      say("No desktop to show the browser's window on (neither DISPLAY nor WAYLAND_DISPLAY is set), so the "
          "user name and password cannot be checked by signing in. Run the setup in a terminal on your "
          "desktop to have them checked; without a check, setup can still save them.");
    }
  }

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

  // The line typed at `prompt`; nothing when the user ended the question,
  // or had asked to stop before it.
  std::optional<std::string> line(std::string_view prompt, bool hidden = false) {
    for (;;) {
      if (stopped()) return std::nullopt;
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
    if (actions_.storeMayAskForItsPassword()) {
      say("Looking at the system's credential store (your desktop's keyring may ask for its password in a "
          "window of its own)...");
    }
    Error unusable = actions_.credentialStoreWritable();
    storeUsable_ = !unusable;
    if (stopped()) return cancelled();
    if (unusable) {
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
  // one given with --portal, the one set up before, the built-in one, the
  // default gateways. An https:// one, which only the sign-in can check,
  // is taken as it is; the one set up before, when none answers. Nothing
  // when none is there, or the user asked to stop.
  std::optional<std::string> proposedPortal() {
    std::vector<std::string> candidates;
    if (givenPortal_) candidates.push_back(*givenPortal_);
    if (earlier_) candidates.push_back(earlier_->portal);
    candidates.push_back(portalUrl());
    for (const std::string& gateway : actions_.defaultGateways()) {
      Result<std::string> address = portalAddress(gateway);
      if (address.ok()) candidates.push_back(std::move(address.value()));
    }
    say("Looking for the portal's login page...");
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      bool seen = false;
      for (std::size_t j = 0; j < i; ++j) seen = seen || candidates[j] == candidates[i];
      if (seen) continue;
      if (candidates[i].starts_with("https://")) return candidates[i];
      const bool answers = !actions_.checkPortalPage(candidates[i]);
      if (stopped()) return std::nullopt;
      if (answers) return candidates[i];
    }
    if (!earlier_) {
      say("No login page answered at the usual addresses.");
      return std::nullopt;
    }
    say("No login page answered at the usual addresses, nor at the portal set up before, which is proposed "
        "all the same.");
    return earlier_->portal;
  }

  // The portal's address; with `propose`, the first address whose page
  // answers is offered. Nothing when the user ended the question, or asked
  // to stop.
  std::optional<std::string> askPortal(bool propose) {
    const std::optional<std::string> proposal = propose ? proposedPortal() : std::nullopt;
    if (stopped()) return std::nullopt;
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
      say("Looking for the login page at " + address.value() + "...");
      Error check = actions_.checkPortalPage(address.value());
      if (stopped()) return std::nullopt;
      if (!check) return address.value();
      say("No login page at " + address.value() + ": " + check.text() + ". Check the address and type it again.");
    }
  }

  // The `what` asked at `question`, which may not be empty; with a
  // `proposal`, an empty line takes it. Nothing when the user ended the
  // question.
  std::optional<std::string> nonEmpty(const std::string& question, const std::string& what,
                                      const std::optional<std::string>& proposal, bool hidden) {
    const std::string prompt = question + (proposal ? " [" + *proposal + "]: " : ": ");
    for (;;) {
      std::optional<std::string> typed = line(prompt, hidden);
      if (!typed) return std::nullopt;
      if (!typed->empty()) return typed;
      if (proposal) return proposal;
      say("Type your " + what + ": it cannot be empty.");
    }
  }

  // The user name proposed: the one kept where the earlier setup kept
  // them, or else in config.json.
  std::optional<std::string> keptUserName() {
    if (earlier_ && earlier_->storedCredentials) return actions_.keptUserName(true, earlier_->portal);
    return actions_.keptUserName(false, answers_.portal);
  }

  // `userName` is proposed. Nothing when the user ended a question.
  std::optional<Config> askCredentials(const std::optional<std::string>& userName) {
    for (;;) {
      std::optional<std::string> username = nonEmpty("User name", "user name", userName, false);
      if (!username) return std::nullopt;
      std::optional<std::string> password = nonEmpty("Password", "password", std::nullopt, true);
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
    if (browser_ == BrowserAtHand::noBrowser) {
      say("They are not checked: no browser is installed.");
      return Check::notConfirmed;
    }
    if (browser_ == BrowserAtHand::noDisplay) {
      say("They are not checked: there is no desktop to show the browser's window on.");
      return Check::notConfirmed;
    }
    say("Starting the browser to check them at " + answers_.portal + "...");
    Result<PortalSignIn::Outcome> first =
        actions_.signIn(answers_.portal, answers_.credentials, [this] { say(kAnswerWait); });
    if (!first.ok()) {
      window_ = Window::none;
      if (stopped()) return Check::cancelled;
      say("The browser could not be started to check them: " + gist(first.error().text()) + ".");
      return Check::notConfirmed;
    }
    window_ = Window::open;
    PortalSignIn::Outcome outcome = first.value();
    for (;;) {
      if (outcome.kind == PortalSignIn::Kind::browserClosed) window_ = Window::none;
      if (stopped()) return Check::cancelled;
      switch (outcome.kind) {
        case PortalSignIn::Kind::signedIn: say("Signed in: the portal accepted them."); return Check::signedIn;
        case PortalSignIn::Kind::refused: {
          say(withPortalMessage("The portal refused them", lineReason(outcome.line, "sign-in refused: ")) +
              " Type the user name and password again.");
          std::optional<Config> again = askAgainAfterRefusal();
          if (!again) return Check::cancelled;
          answers_.credentials = std::move(*again);
          say(kAnswerWait);
          outcome = actions_.signInAgain(answers_.credentials);
          continue;
        }
        case PortalSignIn::Kind::refusedForNow:
          say(withPortalMessage("The portal did not let you sign in now",
                                lineReason(outcome.line, "sign-in refused: ")));
          return Check::notConfirmed;
        case PortalSignIn::Kind::challenged:
          say(withPortalMessage("The portal asks for more in the browser window",
                                lineReason(outcome.line, "the portal asks for more in the browser window: ")));
          return Check::notConfirmed;
        case PortalSignIn::Kind::noAnswer:
          say("The portal gave no answer to the sign-in: " + lineReason(outcome.line, "portal unreachable: ") + ".");
          return Check::notConfirmed;
        case PortalSignIn::Kind::pageMoved:
          say(sentence(outcome.line));
          closeWindow();
          window_ = Window::none;
          return Check::pageMoved;
        case PortalSignIn::Kind::browserClosed:
          say("The browser window was closed before the portal answered.");
          return Check::notConfirmed;
        case PortalSignIn::Kind::interrupted: return Check::cancelled;
      }
    }
  }

  // The watcher sends refused credentials never again, so only different
  // ones are taken. Nothing when the user ended a question.
  std::optional<Config> askAgainAfterRefusal() {
    for (;;) {
      std::optional<Config> again = askCredentials(answers_.credentials.Username);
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
    // What a run needs on its command line beyond the settings: nothing
    // once they are saved.
    std::vector<std::string> options;
    bool entryWritten = false;
  };

  int save(bool signedIn) {
    // The last moment to stop with nothing written.
    if (stopped()) return cancelled();
    Saved saved{.signedIn = signedIn,
                .old = actions_.existingConfig(configPath_),
                .configRemoved = false,
                .options = {},
                .entryWritten = false};
    if (Ending end = saveCredentials(saved)) return *end;
    if (Error err = actions_.saveSettings({.portal = answers_.portal, .storedCredentials = answers_.inStore})) {
      say("Setup's settings could not be saved in " + actions_.settingsLocation() + " (" + err.text() +
          "), so the commands below name the portal and where the credentials are kept.");
      saved.options = portalOptions(answers_.portal, answers_.inStore);
    }
    removeWhatIsNoLongerUsed(saved);
    // Its settings are gone: it would go on with the old portal, or send
    // what was typed now to it.
    const bool earlierWatcherEnded = endEarlierWatcher(saved.options);
    if (!earlierWatcherEnded && answers_.everyLogon) {
      // It keeps its window; with the check's there would be two.
      if (window_ == Window::open) saved.signedIn = false;
      closeWindow();
    }
    if (answers_.everyLogon) {
      if (Error err = actions_.installLogonEntry(logonCommand(executable_, saved.options))) {
        say("The entry that signs you in at every logon could not be written: " + err.text() + ".");
      } else {
        saved.entryWritten = true;
        // Without a browser to check with there is none to watch with either.
        if (window_ != Window::none && earlierWatcherEnded) keepSignedInFromNow(saved.options);
      }
    } else {
      removeEarlierLogonEntry();
    }
    sayWhatWasSaved(saved);
    return 0;
  }

  // The credentials where the user chose, or config.json where the store
  // fails and the user agrees. An ending when nothing could be saved.
  Ending saveCredentials(Saved& saved) {
    if (answers_.inStore) {
      if (actions_.storeMayAskForItsPassword())
        say("Your desktop's keyring may ask for its password in a window of its own.");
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
        if (window_ == Window::open) {
          closeWindow();
          say("The check's browser window is closed, as nothing is saved.");
        }
        return 1;
      }
    }
    return std::nullopt;
  }

  // What holds a password that nothing reads any more: an old config.json
  // on the user's word, or what the store kept, once config.json holds them
  // (every portal's, as --uninstall removes them) or once they are kept for
  // another portal (the earlier one's).
  void removeWhatIsNoLongerUsed(Saved& saved) {
    if (answers_.removeOldConfig) {
      if (Error err = actions_.removeFile(configPath_)) {
        say("config.json could not be removed (" + err.text() + "); delete it yourself: " + configPath_);
      } else {
        saved.configRemoved = true;
      }
    }
    const bool earlierInStore = earlier_ && earlier_->storedCredentials;
    if (!answers_.inStore && (storeUsable_ || earlierInStore)) {
      Result<int> removed = actions_.removeAllStoredCredentials();
      if (removed.ok() && removed.value() > 0) {
        say("The user names and passwords that setup kept in the system's credential store are removed (for "
            "every portal), now that config.json holds them.");
      } else if (!removed.ok() && earlierInStore) {
        say("What setup kept in the system's credential store is left there: " + removed.error().text() +
            ". Remove it yourself (" + actions_.storedCredentialsLocation(earlier_->portal) + ").");
      }
    } else if (answers_.inStore && earlierInStore && earlier_->portal != answers_.portal) {
      Result<bool> removed = actions_.removeStoredCredentials(earlier_->portal);
      if (removed.ok() && removed.value()) {
        say("The user name and password kept for " + earlier_->portal + " are removed.");
      } else if (!removed.ok()) {
        say("The user name and password kept for " + earlier_->portal + " are left there: " + removed.error().text() +
            ". Remove them yourself (" + actions_.storedCredentialsLocation(earlier_->portal) + ").");
      }
    }
  }

  // Ends the program that kept the user signed in with what was there
  // before: whether none runs now.
  bool endEarlierWatcher(const std::vector<std::string>& options) {
    Result<std::optional<std::string>> running = actions_.runningWatcherStatus();
    if (running.ok() && !running.value()) return true;
    say("Ending the program that kept you signed in until now...");
    Result<bool> ended = actions_.stopRunningWatcher();
    if (ended.ok()) {
      if (running.ok()) {
        say("The program that kept you signed in before has ended. It said: " + *running.value());
      } else {
        say("The program that kept you signed in before has ended.");
      }
      return true;
    }
    say("The program that kept you signed in before could not be ended: " + ended.error().text() + ".");
    if (answers_.everyLogon) {
      say("Close its browser window to end it; then run " +
          actions_.shellCommandLine(logonCommand(executable_, options)) +
          ", or log on again, to be kept signed in with what setup saved.");
    } else {
      say("Close its browser window to end it.");
    }
    return false;
  }

  // Without every logon, an entry of an earlier setup would still start
  // the program at the next logon.
  void removeEarlierLogonEntry() {
    Result<bool> removed = actions_.removeLogonEntry();
    if (!removed.ok()) {
      say(sentence(removed.error().text()));
    } else if (removed.value()) {
      say("The entry that signed you in at every logon is removed: " + actions_.logonEntryLocation());
    }
  }

  // The check's window gives way to the program that stays signed in, which
  // outlives this console: the user ends with one window, watched.
  void keepSignedInFromNow(const std::vector<std::string>& options) {
    closeWindow();
    const std::vector<std::string> command = logonCommand(executable_, options);
    say("Starting the program that keeps you signed in from now on...");
    if (Error err = actions_.startDetached(command)) {
      say("It could not be started now (" + err.text() + "); it starts at your next logon.");
      return;
    }
    Result<std::optional<std::string>> status = actions_.startedWatcherStatus();
    if (!status.ok()) {
      say("It does not answer: " + status.error().text() + ".");
      return;
    }
    if (!status.value()) {
      say("It has not answered yet. If no browser window opens on the portal's page, run " +
          actions_.shellCommandLine(command) + ".");
      return;
    }
    say("It answers: " + *status.value());
    // Its status names the portal it watches as "at <address>".
    const std::string& line = *status.value();
    if (line.find(" at http") != std::string::npos && line.find(" at " + answers_.portal) == std::string::npos) {
      say("That is another program than the one setup started: close its browser window, then run " +
          actions_.shellCommandLine(command) + ".");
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
    const std::string signIn = actions_.shellCommandLine(signInCommand(executable_, saved.options));
    if (saved.entryWritten) {
      say("At every logon this starts and keeps you signed in: " +
          actions_.shellCommandLine(logonCommand(executable_, saved.options)));
      say("It is written in " + actions_.logonEntryLocation() + ".");
      say("To see how it is doing: " + actions_.shellCommandLine({executable_, "--status"}));
      say("To sign in once by hand: " + signIn);
      say("To undo it: " + actions_.shellCommandLine({executable_, "--uninstall"}) +
          (answers_.inStore ? " (it removes the stored user name and password too)." : " (config.json stays)."));
    } else {
      say("Nothing starts at logon. To sign in, run " + signIn + "; run it with --setup again to change this.");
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
  // An earlier setup's settings.
  std::optional<Settings> earlier_;
  BrowserAtHand browser_ = BrowserAtHand::ready;
  // Whether the store could keep them when setup began.
  bool storeUsable_ = false;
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
