// Setup's conversation as transcripts: the answers typed, and every line
// said, question asked and thing done in between, against actions that
// play the machine, the portal and the check's browser as a case scripts.
#include "setup/setup_conversation.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "platform/program_install.h"
#include "portal/portal_address.h"

namespace portal {
namespace {

using Kind = PortalSignIn::Kind;

// How the user ended a question, as a case writes it among the answers.
constexpr const char* kCtrlC = "^C";
constexpr const char* kEndOfInput = "^D";
constexpr const char* kTooLong = "(longer than 64 KiB)";

// Plays the machine as a case sets it up, the user by the answers it lists
// (the input ends after the last), and writes down what the conversation
// does: "> " and the prompt with the answer typed at it ("(hidden) " before
// one not shown), each line said as it is, and "* " before each thing done.
// It fails the test where the conversation would leave two windows, two
// watchers, or sign in again without a window.
struct ScriptedActions final : SetupActions {
  // The command line's options.
  std::optional<std::string> portalOption;
  bool storedCredentialsOption = false;
  // The machine.
  Result<std::string> program = joinPath(joinPath("/opt", "portal"), "portal-login");
  Error storeUnusable;
  Error storeFails;
  bool storeMayAsk = false;
  Result<int> storeRemoval = 0;
  Result<bool> portalRemoval = true;
  // The user names kept in config.json and in the store.
  std::optional<std::string> nameInConfig;
  std::optional<std::string> nameInStore;
  Result<std::optional<Settings>> settings = std::optional<Settings>{};
  Error settingsFail;
  ExistingConfig existing;
  Error folderUnwritable;
  Error configWriteFails;
  Error removeFails;
  Error entryFails;
  Result<bool> entryRemoval = false;
  Error startFails;
  BrowserAtHand browser = BrowserAtHand::ready;
  std::vector<std::string> gateways;
  // The addresses whose page shows the login form; nothing answers at any other.
  std::set<std::string> loginPages;
  // The check's outcomes in turn: of its first sign-in (an error: no
  // browser), then of each after a refusal.
  std::deque<Result<PortalSignIn::Outcome>> outcomes;
  std::deque<std::string> answers;
  // The watcher that runs when setup starts, whether it can be ended, and
  // what the one setup starts answers ({portal}: the portal it watches).
  std::optional<std::string> watcher;
  Error watcherAnswers;
  Error watcherStops;
  Result<std::optional<std::string>> startedWatcher = std::optional<std::string>("Signing in as jane at {portal}.");
  // The user presses Ctrl-C while the n-th thing (counted from 1) is done.
  std::size_t stopAtThing = 0;

  std::vector<std::string> transcript;
  // What was kept, removed or started: the things done that did not fail.
  std::vector<std::string> changed;
  bool windowOpen = false;
  bool watcherRuns = false;
  std::string savedPortal;
  std::size_t thingsDone = 0;
  bool stopped = false;

  void did(std::string what) {
    transcript.push_back("* " + std::move(what));
    if (++thingsDone == stopAtThing) stopped = true;
  }
  template <class T>
  T change(T outcome) {
    if (outcome.ok()) changed.push_back(transcript.back());
    return outcome;
  }
  Error change(Error outcome) {
    if (!outcome) changed.push_back(transcript.back());
    return outcome;
  }

  Answer ask(std::string_view prompt, bool hidden) override {
    EXPECT_FALSE(stopped) << "a question after Ctrl-C";
    std::string typed = answers.empty() ? kEndOfInput : answers.front();
    if (!answers.empty()) answers.pop_front();
    transcript.push_back("> " + std::string(prompt) + (hidden ? "(hidden) " : "") + typed);
    if (typed == kCtrlC) return {.end = AnswerEnd::interrupted, .text = {}};
    if (typed == kEndOfInput) return {.end = AnswerEnd::endOfInput, .text = {}};
    if (typed == kTooLong) return {.end = AnswerEnd::tooLong, .text = {}};
    return {.end = AnswerEnd::line, .text = typed};
  }
  void say(std::string_view line) override { transcript.emplace_back(line); }
  bool stopRequested() override { return stopped; }

  Result<std::string> programPath() override { return program; }
  Error credentialStoreWritable() override { return storeUnusable; }
  Error storeCredentials(const std::string& portalUrl, const Config& credentials) override {
    did("store " + credentials.Username + " / " + credentials.Password + " for " + portalUrl);
    return change(storeFails);
  }
  std::string storedCredentialsLocation(const std::string& portalUrl) override { return "the keyring at " + portalUrl; }
  bool storeMayAskForItsPassword() override { return storeMayAsk; }
  Result<bool> removeStoredCredentials(const std::string& portalUrl) override {
    did("remove what the store keeps for " + portalUrl);
    return change(portalRemoval);
  }
  Result<int> removeAllStoredCredentials() override {
    did("remove what the store keeps");
    return change(storeRemoval);
  }
  std::optional<std::string> keptUserName(bool inStore, const std::string&) override {
    return inStore ? nameInStore : nameInConfig;
  }
  Result<std::optional<Settings>> readSettings() override { return settings; }
  Error saveSettings(const Settings& saved) override {
    did("save the settings: " + saved.portal + (saved.storedCredentials ? ", in the store" : ", in config.json"));
    // The watcher started watches it, from the settings or its options.
    savedPortal = saved.portal;
    return change(settingsFail);
  }
  std::string settingsLocation() override { return "~/.config/portal-login/settings.json"; }
  ExistingConfig existingConfig(const std::string&) override { return existing; }
  Error tryWritingIn(const std::string& folder) override {
    did("try writing in " + folder);
    return folderUnwritable;
  }
  Error writeOwnerOnlyFile(const std::string& path, std::string_view bytes) override {
    did("write " + path + ": " + std::string(bytes.substr(0, bytes.find('\n'))));
    return change(configWriteFails);
  }
  Error removeFile(const std::string& path) override {
    did("remove " + path);
    return change(removeFails);
  }
  std::string ownProgramFolder() override { return "~/portal-login"; }
  std::vector<std::string> defaultGateways() override { return gateways; }
  Error checkPortalPage(const std::string& url) override {
    did("check " + url);
    if (stopped) return Error::canceled();
    return loginPages.contains(url) ? Error() : Error::make("no answer");
  }

  BrowserAtHand browserAtHand() override { return browser; }
  Result<PortalSignIn::Outcome> signIn(const std::string& portalUrl, const Config& credentials,
                                       const std::function<void()>& started) override {
    did("sign in at " + portalUrl + " as " + credentials.Username + " / " + credentials.Password);
    EXPECT_FALSE(windowOpen) << "a second window";
    EXPECT_EQ(browser, BrowserAtHand::ready) << "a sign-in without a browser";
    Result<PortalSignIn::Outcome> outcome = next();
    if (outcome.ok()) started();
    return outcome;
  }
  PortalSignIn::Outcome signInAgain(const Config& credentials) override {
    did("sign in again as " + credentials.Username + " / " + credentials.Password);
    EXPECT_TRUE(windowOpen) << "signing in again without a window";
    Result<PortalSignIn::Outcome> outcome = next();
    return outcome.ok() ? outcome.value() : PortalSignIn::Outcome{Kind::browserClosed, ""};
  }
  void closeBrowser() override {
    did("close the window");
    EXPECT_TRUE(windowOpen) << "closing a window that is not there";
    windowOpen = false;
  }

  Error installLogonEntry(const std::vector<std::string>& command) override {
    did("install " + shellCommandLine(command));
    return change(entryFails);
  }
  Result<bool> removeLogonEntry() override {
    did("remove the logon entry");
    return change(entryRemoval);
  }
  std::string logonEntryLocation() override { return "the logon entries"; }
  Error startDetached(const std::vector<std::string>& command) override {
    did("start " + shellCommandLine(command));
    EXPECT_FALSE(windowOpen) << "the watcher's window beside the check's";
    EXPECT_FALSE(watcherRuns) << "a second watcher";
    watcherRuns = !startFails;
    return change(startFails);
  }
  std::string shellCommandLine(const std::vector<std::string>& words) override {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
    return line;
  }

  Result<std::optional<std::string>> runningWatcherStatus() override {
    if (watcherAnswers) return watcherAnswers;
    return watcherRuns ? watcher : std::nullopt;
  }
  Result<bool> stopRunningWatcher() override {
    did("end the running watcher");
    if (watcherStops) return watcherStops;
    changed.push_back(transcript.back());
    return std::exchange(watcherRuns, false);
  }
  Result<std::optional<std::string>> startedWatcherStatus() override {
    if (!startedWatcher.ok() || !startedWatcher.value()) return startedWatcher;
    std::string line = *startedWatcher.value();
    if (const std::size_t at = line.find("{portal}"); at != std::string::npos) line.replace(at, 8, savedPortal);
    return std::optional(line);
  }

 private:
  Result<PortalSignIn::Outcome> next() {
    if (outcomes.empty()) {
      ADD_FAILURE() << "a sign-in the case did not script";
      return Error::make("no outcome scripted");
    }
    Result<PortalSignIn::Outcome> outcome = outcomes.front();
    outcomes.pop_front();
    windowOpen = outcome.ok() && outcome.value().kind != Kind::browserClosed;
    // The browser has started: Ctrl-C ends the wait for the portal's answer.
    if (windowOpen && stopped) return PortalSignIn::Outcome{Kind::interrupted, ""};
    return outcome;
  }
};

using Given = std::function<void(ScriptedActions&)>;

struct Case {
  const char* name;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
  // The command line and the machine, before setup starts.
  std::vector<Given> given;
  std::vector<std::string> answers;
  // With {program}, {folder}, {config}, {logon} (the program that runs at
  // logon) and {built-in} (the built-in portal's address) for what they are
  // on this system.
  std::vector<std::string> transcript;
  int status;
};

// The command line.
Given portalOption(const char* given) {
  return [given](ScriptedActions& a) { a.portalOption = given; };
}
Given storedCredentialsOption() {
  return [](ScriptedActions& a) { a.storedCredentialsOption = true; };
}

// The machine.
Given noStore() {
  return [](ScriptedActions& a) { a.storeUnusable = Error::make("the keyring is locked; unlock it and try again"); };
}
Given storeFailsAtSaving() {
  return [](ScriptedActions& a) { a.storeFails = Error::make("the keyring is locked; unlock it and try again"); };
}
Given storeMayAsk() {
  return [](ScriptedActions& a) { a.storeMayAsk = true; };
}
Given configThere(ExistingConfig::Kind kind, const char* target = "", bool targetIsFile = false) {
  return [=](ScriptedActions& a) { a.existing = {.kind = kind, .target = target, .targetIsFile = targetIsFile}; };
}
Given folderUnwritable() {
  return [](ScriptedActions& a) { a.folderUnwritable = Error::make("cannot write in /opt/portal: Permission denied"); };
}
// "{built-in}" stands for the built-in address.
Given loginPageAt(std::string address) {
  return [address = std::move(address)](ScriptedActions& a) {
    a.loginPages.insert(address == "{built-in}" ? portalUrl() : address);
  };
}
Given gateways(std::vector<std::string> addresses) {
  return [addresses = std::move(addresses)](ScriptedActions& a) { a.gateways = addresses; };
}
Given fails(Error ScriptedActions::*what, const char* text) {
  return [=](ScriptedActions& a) { a.*what = Error::make(text); };
}
Given noProgramPath() {
  return [](ScriptedActions& a) { a.program = Error::make("/proc/self/exe: No such file or directory"); };
}
Given browserAtHand(BrowserAtHand browser) {
  return [browser](ScriptedActions& a) { a.browser = browser; };
}
// An earlier setup's settings.
Given setUpBefore(std::string portal, bool inStore) {
  return [portal = std::move(portal), inStore](ScriptedActions& a) {
    a.settings = std::optional(Settings{.portal = portal, .storedCredentials = inStore});
  };
}
Given userNameKept(const char* inConfig, const char* inStore) {
  return [=](ScriptedActions& a) {
    if (*inConfig != '\0') a.nameInConfig = inConfig;
    if (*inStore != '\0') a.nameInStore = inStore;
  };
}
// The watcher that runs when setup starts, saying `status`.
Given watcherRunning(std::string status) {
  return [status = std::move(status)](ScriptedActions& a) {
    a.watcher = status;
    a.watcherRuns = true;
  };
}

// The check's outcomes, in turn.
Given check(std::vector<Result<PortalSignIn::Outcome>> outcomes) {
  return [outcomes = std::move(outcomes)](ScriptedActions& a) { a.outcomes.assign(outcomes.begin(), outcomes.end()); };
}
const PortalSignIn::Outcome kSignedIn{Kind::signedIn, "signed in"};
const PortalSignIn::Outcome kRefused{
    Kind::refused, "sign-in refused: Login failed. Invalid user name/password. Please contact the administrator."};
const PortalSignIn::Outcome kRefusedForNow{
    Kind::refusedForNow,
    "sign-in refused: Login failed. You have reached the maximum login limit.; trying again at 12:10:05"};
const PortalSignIn::Outcome kChallenged{Kind::challenged,
                                        "the portal asks for more in the browser window: Enter the code"};
const PortalSignIn::Outcome kNoAnswer{Kind::noAnswer,
                                      "portal unreachable: page load error net::ERR_CONNECTION_RESET; trying again"};
const PortalSignIn::Outcome kPageMoved{Kind::pageMoved,
                                       "the portal's page moved to http://10.9.9.9/; not signing in there"};
const PortalSignIn::Outcome kBrowserClosed{Kind::browserClosed, "browser closed"};
const Error kBrowserFails = Error::make(
    "chrome failed to start:\n[0104/080102:ERROR:ozone_platform_x11.cc] Missing X "
    "server or $DISPLAY\n[0104/080102:ERROR:env.cc] The platform failed to "
    "initialize.  Exiting.");

// The lines most cases share.
const std::string kStoreQuestion =
    "> Keep the user name and password in the system's credential store, rather than in config.json? [Y/n] ";
const std::string kPlainTextQuestion =
    "> Keep the user name and password in config.json instead, in plain text? [Y/n] ";
const std::string kStoreLocked = "The keyring is locked; unlock it and try again.";
const std::string kTryFolder = "* try writing in {folder}";
const std::string kLooking = "Looking for the portal's login page...";
const std::string kBuiltInPortal = "> Portal [{built-in}]: ";
const std::string kNoProposal = "No login page answered at the usual addresses.";
const std::string kUserName = "> User name: ";
const std::string kPassword = "> Password: (hidden) ";
const std::string kCheckingBuiltIn = "Starting the browser to check them at {built-in}...";
const std::string kSignInBuiltIn = "* sign in at {built-in} as jane / secret";
const std::string kWaiting = "Waiting for the portal's answer (up to 30 s)...";
const std::string kAccepted = "Signed in: the portal accepted them.";
const std::string kEveryLogon = "> Sign in at every logon and stay signed in? [Y/n] ";
const std::string kSaveAnyway = "> Save them anyway? [y/N] ";
const std::string kJson = R"({"username": "jane", "password": "secret"})";
const std::string kTyped = "http://10.0.0.1:8090/httpclient.html";
const std::string kOther = "http://10.0.0.2:8090/httpclient.html";
const std::string kRefusedSaid =
    "The portal refused them: \"Login failed. Invalid user name/password. Please contact the administrator.\". "
    "Type the user name and password again.";
const std::string kChallengedSaid = "The portal asks for more in the browser window: \"Enter the code\".";
const std::string kNoAnswerSaid =
    "The portal gave no answer to the sign-in: page load error net::ERR_CONNECTION_RESET.";
const std::string kNotSaved = "Nothing was saved. Run the setup again to save them once they can be checked.";
const std::string kNotSavedWindowClosed =
    "Nothing was saved, and the check's browser window is closed. Run the setup again to save them once they can "
    "be checked.";
const std::string kKeyringMayAsk = "Your desktop's keyring may ask for its password in a window of its own.";
const std::string kConfigSaved = "config.json is saved, readable by you alone: {config}";

// Lines said in a single case each, named so that each reads whole.
const std::string kLookingAtTheStore =
    "Looking at the system's credential store (your desktop's keyring may ask for its password in a window of its "
    "own)...";
const std::string kNoBrowserSaid =
    "No browser to check the user name and password with: setup signs in with Chrome, Chromium or Microsoft "
    "Edge, and none is installed. Install one to have them checked; without a check, setup can still save "
    "them.";
const std::string kNoDesktopSaid =
    "No desktop to show the browser's window on (neither DISPLAY nor WAYLAND_DISPLAY is set), so the user name and "
    "password cannot be checked by signing in. Run the setup in a terminal on your desktop to have them checked; "
    "without a check, setup can still save them.";
const std::string kSettingsNotSaved =
    "Setup's settings could not be saved in ~/.config/portal-login/settings.json (Read-only file system), so "
    "the commands below name the portal and where the credentials are kept.";
const std::string kStartedNotAnswered =
    "It has not answered yet. If no browser window opens on the portal's page, run {logon} "
    "--stay-signed-in.";
const std::string kStoreEmptied =
    "The user names and passwords that setup kept in the system's credential store are removed (for every "
    "portal), now that config.json holds them.";
const std::string kAnotherWatcherAnswers =
    "That is another program than the one setup started: close its browser window, then run {logon} "
    "--stay-signed-in.";
const std::string kCloseItsWindow =
    "Close its browser window to end it; then run {logon} --stay-signed-in, or log on again, to be kept "
    "signed in with what setup saved.";
const std::string kWatcherNotEnded =
    "The program that kept you signed in before could not be ended: a program keeps you signed in, but "
    "it does not answer.";
const std::string kEarlierPortalProposed =
    "No login page answered at the usual addresses, nor at the portal set up before, which is proposed all the "
    "same.";
const std::string kSettingsUnreadable =
    "The settings of an earlier setup cannot be read (~/.config/portal-login/settings.json: not a JSON object); "
    "this setup replaces them.";

// The summary's line without every logon, the program's options after {program}.
std::string nothingStartsAtLogon(const std::string& options = "") {
  return "Nothing starts at logon. To sign in, run {program}" + options + "; run it with --setup again to change this.";
}
// The summary's lines with every logon, `undo` saying what --uninstall
// leaves or takes.
std::vector<std::string> startsAtLogon(const std::string& undo = " (config.json stays).",
                                       const std::string& options = "") {
  return {"At every logon this starts and keeps you signed in: {logon} --stay-signed-in" + options,
          "It is written in the logon entries.", "To see how it is doing: {program} --status",
          "To sign in once by hand: {program}" + options, "To undo it: {program} --uninstall" + undo};
}
const std::string kStoreUndo = " (it removes the stored user name and password too).";
// The watcher started at the end, for `portal`.
std::vector<std::string> watcherStarted(const std::string& portal = "{built-in}", const std::string& options = "") {
  return {"Starting the program that keeps you signed in from now on...", "* start {logon} --stay-signed-in" + options,
          "It answers: Signing in as jane at " + portal + "."};
}
// What is said of a config.json that is a link to the file `target`.
std::string linkIsReplaced(const std::string& target) {
  return "It is a link to " + target + ". Saving puts a file of its own in place of the link; " + target +
         " stays as it is, with the password it holds.";
}
std::string linkIsOfferedForRemoval(const std::string& target) {
  return "The file it points to, " + target +
         ", holds a password in the clear. Setup removes the link alone, if you want; delete that file yourself if "
         "nothing else needs it.";
}
std::string linkTargetStays(const std::string& target) {
  return target +
         ", where the link config.json pointed, still holds the password it held: delete it yourself if "
         "nothing else needs it.";
}

std::vector<std::string> plus(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}
// What config.json and its settings saved leave said, after the last
// question, at `portal`: the store (usable) emptied, every logon's entry
// and watcher, the summary.
std::vector<std::string> savedInConfigJsonEveryLogon(std::vector<std::string> before, const std::string& json = kJson,
                                                     const std::string& portal = "{built-in}") {
  before = plus(before, {"* write {config}: " + json, "* save the settings: " + portal + ", in config.json",
                         "* remove what the store keeps", "* install {logon} --stay-signed-in", "* close the window"});
  before = plus(before, watcherStarted(portal));
  before = plus(before, {"", "You are signed in.", kConfigSaved});
  return plus(before, startsAtLogon());
}
// The same without every logon: the check's window stays signed in.
std::vector<std::string> savedInConfigJsonOnce(std::vector<std::string> before,
                                               const std::string& portal = "{built-in}",
                                               const std::string& json = kJson) {
  return plus(std::move(before), {"* write {config}: " + json, "* save the settings: " + portal + ", in config.json",
                                  "* remove what the store keeps", "* remove the logon entry", "", "You are signed in.",
                                  kConfigSaved, nothingStartsAtLogon()});
}
// The conversation up to the outcome of a check at the built-in portal,
// config.json taken.
const std::vector<std::string> kUpToTheOutcome = {
    kStoreQuestion + "n", kTryFolder,           kLooking,         "* check {built-in}", kBuiltInPortal,
    kUserName + "jane",   kPassword + "secret", kCheckingBuiltIn, kSignInBuiltIn,       kWaiting};
// The answers that bring the conversation to kUpToTheOutcome, then `more`.
std::vector<std::string> answeredUpToTheOutcome(const std::vector<std::string>& more) {
  std::vector<std::string> lines = {"n", "", "jane", "secret"};
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

const Case kCases[] = {
    // The scripted example of doc/using.md: printf '%s\n' y 10.0.0.1 jane "$PASSWORD" y | portal-login --setup
    {"the scripted example, with the store",
     {loginPageAt(kTyped), check({kSignedIn})},
     {"y", "10.0.0.1", "jane", "pa55", "y"},
     plus({kStoreQuestion + "y", kLooking, "* check {built-in}", kNoProposal, "> Portal address: 10.0.0.1",
           "Looking for the login page at " + kTyped + "...", "* check " + kTyped, kUserName + "jane",
           kPassword + "pa55", "Starting the browser to check them at " + kTyped + "...",
           "* sign in at " + kTyped + " as jane / pa55", kWaiting, kAccepted, kEveryLogon + "y",
           "* store jane / pa55 for " + kTyped, "* save the settings: " + kTyped + ", in the store",
           "* install {logon} --stay-signed-in", "* close the window"},
          plus(watcherStarted(kTyped), plus({"", "You are signed in.",
                                             "Your user name and password are kept in the keyring at " + kTyped + "."},
                                            startsAtLogon(kStoreUndo)))),
     0},
    {"the scripted example, without a store: config.json",
     {noStore(), loginPageAt(kTyped), gateways({"10.0.0.1"}), check({kSignedIn})},
     {"y", "10.0.0.1", "jane", "pa55", "y"},
     plus({kStoreLocked,
           kTryFolder,
           kPlainTextQuestion + "y",
           kLooking,
           "* check {built-in}",
           "* check " + kTyped,
           "> Portal [" + kTyped + "]: 10.0.0.1",
           "Looking for the login page at " + kTyped + "...",
           "* check " + kTyped,
           kUserName + "jane",
           kPassword + "pa55",
           "Starting the browser to check them at " + kTyped + "...",
           "* sign in at " + kTyped + " as jane / pa55",
           kWaiting,
           kAccepted,
           kEveryLogon + "y",
           "* write {config}: " + std::string(R"({"username": "jane", "password": "pa55"})"),
           "* save the settings: " + kTyped + ", in config.json",
           "* install {logon} --stay-signed-in",
           "* close the window"},
          plus(watcherStarted(kTyped), plus({"", "You are signed in.", kConfigSaved}, startsAtLogon()))),
     0},
    {"store declined: config.json, and without every logon the check's window stays signed in",
     {loginPageAt("{built-in}"), check({kSignedIn})},
     answeredUpToTheOutcome({"n"}),
     savedInConfigJsonOnce(plus(kUpToTheOutcome, {kAccepted, kEveryLogon + "n"})),
     0},
    {"config.json, every logon",
     {loginPageAt("{built-in}"), check({kSignedIn})},
     answeredUpToTheOutcome({"y"}),
     savedInConfigJsonEveryLogon(plus(kUpToTheOutcome, {kAccepted, kEveryLogon + "y"})),
     0},
    {"no store, config.json declined: nothing changes",
     {noStore()},
     {"n"},
     {kStoreLocked, kTryFolder, kPlainTextQuestion + "n",
      "Setup changed nothing. Once the credential store can be used, run the setup again."},
     0},
    {"no store, with --stored-credentials",
     {noStore(), storedCredentialsOption()},
     {},
     {kStoreLocked, "Run the setup without --stored-credentials to keep them in config.json."},
     1},
    {"--stored-credentials takes the store without asking; the keyring's own window is said before each use",
     {storedCredentialsOption(), storeMayAsk(), loginPageAt("{built-in}"), check({kSignedIn})},
     {"", "jane", "secret", "n"},
     {kLookingAtTheStore, kLooking, "* check {built-in}", kBuiltInPortal, kUserName + "jane", kPassword + "secret",
      kCheckingBuiltIn, kSignInBuiltIn, kWaiting, kAccepted, kEveryLogon + "n", kKeyringMayAsk,
      "* store jane / secret for {built-in}", "* save the settings: {built-in}, in the store",
      "* remove the logon entry", "", "You are signed in.",
      "Your user name and password are kept in the keyring at {built-in}.", nothingStartsAtLogon()},
     0},
    {"a folder the program cannot write in, with no store: said before any question",
     {noStore(), folderUnwritable()},
     {},
     {kStoreLocked, kTryFolder,
      "Setup cannot save config.json in the program's folder {folder} (cannot write in /opt/portal: Permission "
      "denied).",
      "Put the program in a folder of your own, for example ~/portal-login, and run its setup there."},
     1},
    {"a folder the program cannot write in, store declined",
     {folderUnwritable()},
     {"n"},
     {kStoreQuestion + "n", kTryFolder,
      "Setup cannot save config.json in the program's folder {folder} (cannot write in /opt/portal: Permission "
      "denied).",
      "Put the program in a folder of your own, for example ~/portal-login, and run its setup there."},
     1},
    {"a folder named config.json: said before the portal is asked",
     {noStore(), configThere(ExistingConfig::folder)},
     {},
     {kStoreLocked, "Setup cannot save config.json in the program's folder: {config} is a folder, not a file.",
      "Move that folder elsewhere, or remove it, then run the setup again."},
     1},
    {"an existing config.json, kept",
     {configThere(ExistingConfig::file)},
     {"n", ""},
     {kStoreQuestion + "n", kTryFolder, "There is a config.json already: {config}",
      "> Replace it with what you type now, once it is checked? [y/N] ",
      "config.json is kept as it is; setup changed nothing."},
     0},
    {"an existing config.json, replaced, its user name proposed",
     {configThere(ExistingConfig::file), userNameKept("jane", ""), loginPageAt("{built-in}"), check({kSignedIn})},
     {"n", "y", "", "", "secret", "y"},
     savedInConfigJsonEveryLogon({kStoreQuestion + "n", kTryFolder, "There is a config.json already: {config}",
                                  "> Replace it with what you type now, once it is checked? [y/N] y", kLooking,
                                  "* check {built-in}", kBuiltInPortal, "> User name [jane]: ", kPassword + "secret",
                                  kCheckingBuiltIn, kSignInBuiltIn, kWaiting, kAccepted, kEveryLogon + "y"}),
     0},
    {"a config.json that links to a file: the link alone is replaced, and the file said to keep its password",
     {configThere(ExistingConfig::link, "/srv/shared/portal.json", true), loginPageAt("{built-in}"),
      check({kSignedIn})},
     {"n", "y", "", "jane", "secret", "n"},
     {kStoreQuestion + "n",
      kTryFolder,
      "There is a config.json already: {config}",
      linkIsReplaced("/srv/shared/portal.json"),
      "> Replace it with what you type now, once it is checked? [y/N] y",
      kLooking,
      "* check {built-in}",
      kBuiltInPortal,
      kUserName + "jane",
      kPassword + "secret",
      kCheckingBuiltIn,
      kSignInBuiltIn,
      kWaiting,
      kAccepted,
      kEveryLogon + "n",
      "* write {config}: " + kJson,
      "* save the settings: {built-in}, in config.json",
      "* remove what the store keeps",
      "* remove the logon entry",
      "",
      "You are signed in.",
      kConfigSaved,
      linkTargetStays("/srv/shared/portal.json"),
      nothingStartsAtLogon()},
     0},
    {"a config.json that links to no file",
     {configThere(ExistingConfig::link, "/srv/gone.json", false)},
     {"n", "n"},
     {kStoreQuestion + "n", kTryFolder, "There is a config.json already: {config}",
      "It is a link to /srv/gone.json, where there is no file.",
      "> Replace it with what you type now, once it is checked? [y/N] n",
      "config.json is kept as it is; setup changed nothing."},
     0},
    {"with the store, an old config.json is offered for removal",
     {configThere(ExistingConfig::file), loginPageAt("{built-in}"), check({kSignedIn})},
     {"", "", "jane", "secret", "n", ""},
     {kStoreQuestion,
      kLooking,
      "* check {built-in}",
      kBuiltInPortal,
      kUserName + "jane",
      kPassword + "secret",
      kCheckingBuiltIn,
      kSignInBuiltIn,
      kWaiting,
      kAccepted,
      kEveryLogon + "n",
      "config.json still holds a password in the clear: {config}",
      "> Remove it? [Y/n] ",
      "* store jane / secret for {built-in}",
      "* save the settings: {built-in}, in the store",
      "* remove {config}",
      "* remove the logon entry",
      "",
      "You are signed in.",
      "Your user name and password are kept in the keyring at {built-in}.",
      "config.json is removed.",
      nothingStartsAtLogon()},
     0},
    {"with the store, an old config.json that cannot be removed",
     {configThere(ExistingConfig::file), loginPageAt("{built-in}"), check({kSignedIn}),
      fails(&ScriptedActions::removeFails, "Permission denied")},
     {"", "", "jane", "secret", "n", "y"},
     {kStoreQuestion,
      kLooking,
      "* check {built-in}",
      kBuiltInPortal,
      kUserName + "jane",
      kPassword + "secret",
      kCheckingBuiltIn,
      kSignInBuiltIn,
      kWaiting,
      kAccepted,
      kEveryLogon + "n",
      "config.json still holds a password in the clear: {config}",
      "> Remove it? [Y/n] y",
      "* store jane / secret for {built-in}",
      "* save the settings: {built-in}, in the store",
      "* remove {config}",
      "config.json could not be removed (Permission denied); delete it yourself: {config}",
      "* remove the logon entry",
      "",
      "You are signed in.",
      "Your user name and password are kept in the keyring at {built-in}.",
      nothingStartsAtLogon()},
     0},
    {"with the store, a config.json link: the link alone goes",
     {configThere(ExistingConfig::link, "/srv/shared/portal.json", true), loginPageAt("{built-in}"),
      check({kSignedIn})},
     {"", "", "jane", "secret", "n", "yes"},
     {kStoreQuestion,
      kLooking,
      "* check {built-in}",
      kBuiltInPortal,
      kUserName + "jane",
      kPassword + "secret",
      kCheckingBuiltIn,
      kSignInBuiltIn,
      kWaiting,
      kAccepted,
      kEveryLogon + "n",
      "config.json is a link: {config}",
      linkIsOfferedForRemoval("/srv/shared/portal.json"),
      "> Remove the link? [Y/n] yes",
      "* store jane / secret for {built-in}",
      "* save the settings: {built-in}, in the store",
      "* remove {config}",
      "* remove the logon entry",
      "",
      "You are signed in.",
      "Your user name and password are kept in the keyring at {built-in}.",
      "The link config.json is removed.",
      linkTargetStays("/srv/shared/portal.json"),
      nothingStartsAtLogon()},
     0},
    {"proposals: --portal's, the built-in one, then the gateways, each once, the first that answers",
     {portalOption("http://10.0.0.2:8090/httpclient.html"),
      gateways({"10.0.0.2", "not an address!", "[2001:db8::1]", "10.0.0.1"}), loginPageAt(kTyped),
      loginPageAt("http://[2001:db8::1]:8090/httpclient.html"), check({kSignedIn})},
     {"n", "", "jane", "secret", "n"},
     savedInConfigJsonOnce(
         {kStoreQuestion + "n", kTryFolder, kLooking, "* check " + kOther, "* check {built-in}",
          "* check http://[2001:db8::1]:8090/httpclient.html",
          "> Portal [http://[2001:db8::1]:8090/httpclient.html]: ", kUserName + "jane", kPassword + "secret",
          "Starting the browser to check them at http://[2001:db8::1]:8090/httpclient.html...",
          "* sign in at http://[2001:db8::1]:8090/httpclient.html as jane / secret", kWaiting, kAccepted,
          kEveryLogon + "n"},
         "http://[2001:db8::1]:8090/httpclient.html"),
     0},
    {"wrong addresses are said and asked for again; https:// is left to the sign-in",
     {check({kSignedIn})},
     {"n", "", "10.0.0.3", "a b", "https://gateway.example.org/login", "jane", "secret", "n"},
     savedInConfigJsonOnce(
         {kStoreQuestion + "n",
          kTryFolder,
          kLooking,
          "* check {built-in}",
          kNoProposal,
          "> Portal address: ",
          "Type the portal's address, as in 10.0.0.1 or https://gateway.example.org/login.",
          "> Portal address: 10.0.0.3",
          "Looking for the login page at http://10.0.0.3:8090/httpclient.html...",
          "* check http://10.0.0.3:8090/httpclient.html",
          "No login page at http://10.0.0.3:8090/httpclient.html: no answer. Check the address and type it again.",
          "> Portal address: a b",
          "invalid portal address \"a b\": it holds a space or a control character. Type the address again.",
          "> Portal address: https://gateway.example.org/login",
          kUserName + "jane",
          kPassword + "secret",
          "Starting the browser to check them at https://gateway.example.org/login...",
          "* sign in at https://gateway.example.org/login as jane / secret",
          kWaiting,
          kAccepted,
          kEveryLogon + "n"},
         "https://gateway.example.org/login"),
     0},
    {"empty answers are asked again; after a refusal the same pair is refused at once, its user name proposed",
     {loginPageAt("{built-in}"), check({kRefused, kSignedIn})},
     {"n", "", "", "jane", "", "secret", "", "secret", "", "right", "y"},
     savedInConfigJsonEveryLogon({kStoreQuestion + "n",
                                  kTryFolder,
                                  kLooking,
                                  "* check {built-in}",
                                  kBuiltInPortal,
                                  kUserName,
                                  "Type your user name: it cannot be empty.",
                                  kUserName + "jane",
                                  kPassword,
                                  "Type your password: it cannot be empty.",
                                  kPassword + "secret",
                                  kCheckingBuiltIn,
                                  kSignInBuiltIn,
                                  kWaiting,
                                  kRefusedSaid,
                                  "> User name [jane]: ",
                                  kPassword + "secret",
                                  "Those are the ones the portal just refused. Type the user name and password again.",
                                  "> User name [jane]: ",
                                  kPassword + "right",
                                  kWaiting,
                                  "* sign in again as jane / right",
                                  kAccepted,
                                  kEveryLogon + "y"},
                                 R"({"username": "jane", "password": "right"})"),
     0},
    {"challenged, saved anyway",
     {loginPageAt("{built-in}"), check({kChallenged})},
     answeredUpToTheOutcome({"y", "n"}),
     plus(kUpToTheOutcome, {kChallengedSaid, kSaveAnyway + "y", kEveryLogon + "n", "* write {config}: " + kJson,
                            "* save the settings: {built-in}, in config.json", "* remove what the store keeps",
                            "* remove the logon entry", "", kConfigSaved, nothingStartsAtLogon()}),
     0},
    {"challenged, not saved: the check's window is closed",
     {loginPageAt("{built-in}"), check({kChallenged})},
     answeredUpToTheOutcome({""}),
     plus(kUpToTheOutcome, {kChallengedSaid, kSaveAnyway, "* close the window", kNotSavedWindowClosed}),
     1},
    {"no answer, saved anyway",
     {loginPageAt("{built-in}"), check({kNoAnswer})},
     answeredUpToTheOutcome({"Y", "y"}),
     plus(plus(kUpToTheOutcome, {kNoAnswerSaid, kSaveAnyway + "Y", kEveryLogon + "y", "* write {config}: " + kJson,
                                 "* save the settings: {built-in}, in config.json", "* remove what the store keeps",
                                 "* install {logon} --stay-signed-in", "* close the window"}),
          plus(watcherStarted(), plus({"", kConfigSaved}, startsAtLogon()))),
     0},
    {"a refusal for now, its message quoted once and nothing said of trying again",
     {loginPageAt("{built-in}"), check({kRefusedForNow})},
     answeredUpToTheOutcome({"no"}),
     plus(kUpToTheOutcome,
          {"The portal did not let you sign in now: \"Login failed. You have reached the maximum login limit.\".",
           kSaveAnyway + "no", "* close the window", kNotSavedWindowClosed}),
     1},
    {"no browser installed: said before the first question, saved unchecked, and every logon starts nothing now",
     {browserAtHand(BrowserAtHand::noBrowser), loginPageAt("{built-in}")},
     answeredUpToTheOutcome({"y", "y"}),
     plus(
         {kNoBrowserSaid, kStoreQuestion + "n", kTryFolder, kLooking, "* check {built-in}", kBuiltInPortal,
          kUserName + "jane", kPassword + "secret", "They are not checked: no browser is installed.", kSaveAnyway + "y",
          kEveryLogon + "y", "* write {config}: " + kJson, "* save the settings: {built-in}, in config.json",
          "* remove what the store keeps", "* install {logon} --stay-signed-in", "", kConfigSaved},
         startsAtLogon()),
     0},
    {"no desktop: said before the first question, and nothing saved unchecked",
     {browserAtHand(BrowserAtHand::noDisplay), loginPageAt("{built-in}")},
     answeredUpToTheOutcome({"n"}),
     {kNoDesktopSaid, kStoreQuestion + "n", kTryFolder, kLooking, "* check {built-in}", kBuiltInPortal,
      kUserName + "jane", kPassword + "secret",
      "They are not checked: there is no desktop to show the browser's window on.", kSaveAnyway + "n", kNotSaved},
     1},
    {"the browser fails to start: only its first line's gist is said",
     {loginPageAt("{built-in}"), check({kBrowserFails})},
     answeredUpToTheOutcome({"n"}),
     {kStoreQuestion + "n", kTryFolder, kLooking, "* check {built-in}", kBuiltInPortal, kUserName + "jane",
      kPassword + "secret", kCheckingBuiltIn, kSignInBuiltIn,
      "The browser could not be started to check them: chrome failed to start.", kSaveAnyway + "n", kNotSaved},
     1},
    {"the window closed before the portal answered",
     {loginPageAt("{built-in}"), check({kBrowserClosed})},
     answeredUpToTheOutcome({"y", "y"}),
     plus({kStoreQuestion + "n", kTryFolder, kLooking, "* check {built-in}", kBuiltInPortal, kUserName + "jane",
           kPassword + "secret", kCheckingBuiltIn, kSignInBuiltIn, kWaiting,
           "The browser window was closed before the portal answered.", kSaveAnyway + "y", kEveryLogon + "y",
           "* write {config}: " + kJson, "* save the settings: {built-in}, in config.json",
           "* remove what the store keeps", "* install {logon} --stay-signed-in", "", kConfigSaved},
          startsAtLogon()),
     0},
    {"the page moved: its window closed, the address asked again, the same credentials checked there",
     {loginPageAt("{built-in}"), loginPageAt(kTyped), check({kPageMoved, kSignedIn})},
     answeredUpToTheOutcome({"10.0.0.1", "y"}),
     savedInConfigJsonEveryLogon(
         plus(kUpToTheOutcome,
              {"The portal's page moved to http://10.9.9.9/; not signing in there.", "* close the window",
               "Nothing was typed there. Type the portal's address again, or another one.",
               "> Portal address: 10.0.0.1", "Looking for the login page at " + kTyped + "...", "* check " + kTyped,
               "Starting the browser to check them at " + kTyped + "...",
               "* sign in at " + kTyped + " as jane / secret", kWaiting, kAccepted, kEveryLogon + "y"}),
         kJson, kTyped),
     0},
    {"the store fails at saving: the window closes, config.json is taken and watched from now on",
     {storeFailsAtSaving(), configThere(ExistingConfig::file), loginPageAt("{built-in}"), check({kSignedIn})},
     {"", "", "jane", "secret", "", "", ""},
     plus({kStoreQuestion,
           kLooking,
           "* check {built-in}",
           kBuiltInPortal,
           kUserName + "jane",
           kPassword + "secret",
           kCheckingBuiltIn,
           kSignInBuiltIn,
           kWaiting,
           kAccepted,
           kEveryLogon,
           "config.json still holds a password in the clear: {config}",
           "> Remove it? [Y/n] ",
           "* store jane / secret for {built-in}",
           "The system's credential store could not keep them: the keyring is locked; unlock it and try again.",
           "* close the window",
           "The check's browser window is closed, as nothing is saved yet.",
           kTryFolder,
           "That replaces the config.json there: {config}",
           "> Keep them in config.json instead, in plain text? [Y/n] ",
           "* write {config}: " + kJson,
           "* save the settings: {built-in}, in config.json",
           "* remove what the store keeps",
           "* install {logon} --stay-signed-in"},
          plus(watcherStarted(), plus({"", kConfigSaved}, startsAtLogon()))),
     0},
    {"the store fails at saving, config.json declined",
     {storeFailsAtSaving(), loginPageAt("{built-in}"), check({kSignedIn})},
     {"", "", "jane", "secret", "n", "n"},
     {kStoreQuestion, kLooking, "* check {built-in}", kBuiltInPortal, kUserName + "jane", kPassword + "secret",
      kCheckingBuiltIn, kSignInBuiltIn, kWaiting, kAccepted, kEveryLogon + "n", "* store jane / secret for {built-in}",
      "The system's credential store could not keep them: the keyring is locked; unlock it and try again.",
      "* close the window", "The check's browser window is closed, as nothing is saved yet.", kTryFolder,
      "> Keep them in config.json instead, in plain text? [Y/n] n",
      "Nothing was saved. Run the setup again, and keep them in config.json if the store keeps failing."},
     1},
    {"the store fails at saving with --stored-credentials",
     {storedCredentialsOption(), storeFailsAtSaving(), loginPageAt("{built-in}"), check({kChallenged})},
     {"", "jane", "secret", "y", "n"},
     {kLooking, "* check {built-in}", kBuiltInPortal, kUserName + "jane", kPassword + "secret", kCheckingBuiltIn,
      kSignInBuiltIn, kWaiting, kChallengedSaid, kSaveAnyway + "y", kEveryLogon + "n",
      "* store jane / secret for {built-in}",
      "The system's credential store could not keep them: the keyring is locked; unlock it and try again.",
      "* close the window", "The check's browser window is closed, as nothing is saved yet.",
      "With --stored-credentials setup keeps them nowhere else.",
      "Nothing was saved. Run the setup again, and keep them in config.json if the store keeps failing."},
     1},
    {"config.json cannot be saved: the check's window is closed",
     {loginPageAt("{built-in}"), check({kSignedIn}),
      fails(&ScriptedActions::configWriteFails, "replace /opt/portal/config.json: No space left on device")},
     answeredUpToTheOutcome({"y"}),
     plus(kUpToTheOutcome, {kAccepted, kEveryLogon + "y", "* write {config}: " + kJson,
                            "config.json could not be saved: replace /opt/portal/config.json: No space left on device.",
                            "* close the window", "The check's browser window is closed, as nothing is saved."}),
     1},
    {"the settings cannot be saved: the entry and the commands name the portal and the store",
     {loginPageAt(kTyped), check({kSignedIn}), fails(&ScriptedActions::settingsFail, "Read-only file system")},
     {"", "10.0.0.1", "jane", "secret", ""},
     plus({kStoreQuestion,
           kLooking,
           "* check {built-in}",
           kNoProposal,
           "> Portal address: 10.0.0.1",
           "Looking for the login page at " + kTyped + "...",
           "* check " + kTyped,
           kUserName + "jane",
           kPassword + "secret",
           "Starting the browser to check them at " + kTyped + "...",
           "* sign in at " + kTyped + " as jane / secret",
           kWaiting,
           kAccepted,
           kEveryLogon,
           "* store jane / secret for " + kTyped,
           "* save the settings: " + kTyped + ", in the store",
           kSettingsNotSaved,
           "* install {logon} --stay-signed-in --portal " + kTyped + " --stored-credentials",
           "* close the window",
           "Starting the program that keeps you signed in from now on...",
           "* start {logon} --stay-signed-in --portal " + kTyped + " --stored-credentials",
           "It answers: Signing in as jane at " + kTyped + ".",
           "",
           "You are signed in.",
           "Your user name and password are kept in the keyring at " + kTyped + "."},
          startsAtLogon(kStoreUndo, " --portal " + kTyped + " --stored-credentials")),
     0},
    {"the logon entry cannot be written",
     {loginPageAt("{built-in}"), check({kSignedIn}), fails(&ScriptedActions::entryFails, "not ours")},
     answeredUpToTheOutcome({"y"}),
     plus(kUpToTheOutcome, {kAccepted, kEveryLogon + "y", "* write {config}: " + kJson,
                            "* save the settings: {built-in}, in config.json", "* remove what the store keeps",
                            "* install {logon} --stay-signed-in",
                            "The entry that signs you in at every logon could not be written: not ours.", "",
                            "You are signed in.", kConfigSaved, nothingStartsAtLogon()}),
     0},
    {"the watcher cannot be started now",
     {loginPageAt("{built-in}"), check({kSignedIn}), fails(&ScriptedActions::startFails, "denied")},
     answeredUpToTheOutcome({"y"}),
     plus(plus(kUpToTheOutcome,
               {kAccepted, kEveryLogon + "y", "* write {config}: " + kJson,
                "* save the settings: {built-in}, in config.json", "* remove what the store keeps",
                "* install {logon} --stay-signed-in", "* close the window",
                "Starting the program that keeps you signed in from now on...", "* start {logon} --stay-signed-in",
                "It could not be started now (denied); it starts at your next logon.", "", "You are signed in.",
                kConfigSaved}),
          startsAtLogon()),
     0},
    {"the watcher started does not answer",
     {loginPageAt("{built-in}"), check({kSignedIn}),
      [](ScriptedActions& a) { a.startedWatcher = std::optional<std::string>(); }},
     answeredUpToTheOutcome({"y"}),
     plus(plus(kUpToTheOutcome,
               {kAccepted, kEveryLogon + "y", "* write {config}: " + kJson,
                "* save the settings: {built-in}, in config.json", "* remove what the store keeps",
                "* install {logon} --stay-signed-in", "* close the window",
                "Starting the program that keeps you signed in from now on...", "* start {logon} --stay-signed-in",
                kStartedNotAnswered, "", "You are signed in.", kConfigSaved}),
          startsAtLogon()),
     0},
    {"a second setup proposes the portal and the user name it has, hands over to a new watcher and empties the store",
     {setUpBefore(kOther, true), userNameKept("", "jim"), loginPageAt(kOther), loginPageAt(kTyped),
      watcherRunning("Signed in as jim at http://10.0.0.2:8090/httpclient.html since 08:01."),
      [](ScriptedActions& a) { a.storeRemoval = 1; }, check({kSignedIn})},
     {"n", "10.0.0.1", "", "secret", "y"},
     plus({kStoreQuestion + "n",
           kTryFolder,
           kLooking,
           "* check " + kOther,
           "> Portal [" + kOther + "]: 10.0.0.1",
           "Looking for the login page at " + kTyped + "...",
           "* check " + kTyped,
           "> User name [jim]: ",
           kPassword + "secret",
           "Starting the browser to check them at " + kTyped + "...",
           "* sign in at " + kTyped + " as jim / secret",
           kWaiting,
           kAccepted,
           kEveryLogon + "y",
           "* write {config}: " + std::string(R"({"username": "jim", "password": "secret"})"),
           "* save the settings: " + kTyped + ", in config.json",
           "* remove what the store keeps",
           kStoreEmptied,
           "Ending the program that kept you signed in until now...",
           "* end the running watcher",
           "The program that kept you signed in before has ended. It said: Signed in as jim at " + kOther +
               " since 08:01.",
           "* install {logon} --stay-signed-in",
           "* close the window"},
          plus(watcherStarted(kTyped), plus({"", "You are signed in.", kConfigSaved}, startsAtLogon()))),
     0},
    {"another watcher answers in place of the one started",
     {loginPageAt("{built-in}"), check({kSignedIn}),
      [](ScriptedActions& a) { a.startedWatcher = std::optional<std::string>("Signed in as jim at " + kOther + "."); }},
     answeredUpToTheOutcome({"y"}),
     plus(plus(kUpToTheOutcome, {kAccepted, kEveryLogon + "y", "* write {config}: " + kJson,
                                 "* save the settings: {built-in}, in config.json", "* remove what the store keeps",
                                 "* install {logon} --stay-signed-in", "* close the window",
                                 "Starting the program that keeps you signed in from now on...",
                                 "* start {logon} --stay-signed-in", "It answers: Signed in as jim at " + kOther + ".",
                                 kAnotherWatcherAnswers, "", "You are signed in.", kConfigSaved}),
          startsAtLogon()),
     0},
    {"a second setup without every logon ends the watcher anyway, removes the old entry and the old portal's "
     "credentials",
     {setUpBefore(kOther, true), loginPageAt("{built-in}"), watcherRunning("Signed in as jim at " + kOther + "."),
      [](ScriptedActions& a) { a.entryRemoval = true; }, check({kSignedIn})},
     {"", "", "jane", "secret", "n"},
     {kStoreQuestion,
      kLooking,
      "* check " + kOther,
      "* check {built-in}",
      kBuiltInPortal,
      kUserName + "jane",
      kPassword + "secret",
      kCheckingBuiltIn,
      kSignInBuiltIn,
      kWaiting,
      kAccepted,
      kEveryLogon + "n",
      "* store jane / secret for {built-in}",
      "* save the settings: {built-in}, in the store",
      "* remove what the store keeps for " + kOther,
      "The user name and password kept for " + kOther + " are removed.",
      "Ending the program that kept you signed in until now...",
      "* end the running watcher",
      "The program that kept you signed in before has ended. It said: Signed in as jim at " + kOther + ".",
      "* remove the logon entry",
      "The entry that signed you in at every logon is removed: the logon entries",
      "",
      "You are signed in.",
      "Your user name and password are kept in the keyring at {built-in}.",
      nothingStartsAtLogon()},
     0},
    {"a watcher that cannot be ended: said with what to do, no second one, and the check's window closed",
     {loginPageAt("{built-in}"), watcherRunning(""),
      fails(&ScriptedActions::watcherAnswers, "a program keeps you signed in, but it does not answer"),
      fails(&ScriptedActions::watcherStops, "a program keeps you signed in, but it does not answer"),
      check({kSignedIn})},
     answeredUpToTheOutcome({"y"}),
     plus(plus(kUpToTheOutcome, {kAccepted, kEveryLogon + "y", "* write {config}: " + kJson,
                                 "* save the settings: {built-in}, in config.json", "* remove what the store keeps",
                                 "Ending the program that kept you signed in until now...", "* end the running watcher",
                                 kWatcherNotEnded, kCloseItsWindow, "* close the window",
                                 "* install {logon} --stay-signed-in", "", kConfigSaved}),
          startsAtLogon()),
     0},
    {"an earlier setup's portal that does not answer now is proposed all the same",
     {setUpBefore(kOther, false), userNameKept("jim", ""), check({kSignedIn})},
     {"n", "", "", "secret", "n"},
     savedInConfigJsonOnce({kStoreQuestion + "n", kTryFolder, kLooking, "* check " + kOther, "* check {built-in}",
                            kEarlierPortalProposed, "> Portal [" + kOther + "]: ", "> User name [jim]: ",
                            kPassword + "secret", "Starting the browser to check them at " + kOther + "...",
                            "* sign in at " + kOther + " as jim / secret", kWaiting, kAccepted, kEveryLogon + "n"},
                           kOther, R"({"username": "jim", "password": "secret"})"),
     0},
    {"settings that cannot be read are said, and replaced",
     {[](ScriptedActions& a) { a.settings = Error::make("~/.config/portal-login/settings.json: not a JSON object"); },
      noStore(), fails(&ScriptedActions::folderUnwritable, "Permission denied")},
     {},
     {kSettingsUnreadable, kStoreLocked, kTryFolder,
      "Setup cannot save config.json in the program's folder {folder} (Permission denied).",
      "Put the program in a folder of your own, for example ~/portal-login, and run its setup there."},
     1},
    {"answers too long, not a yes or no, or not UTF-8 are asked for again",
     {loginPageAt("{built-in}"), check({kSignedIn})},
     {kTooLong, "maybe", " n ", kTooLong, "", kTooLong, "\xff", "secret", "jane", kTooLong, "secret", kTooLong, "y"},
     savedInConfigJsonEveryLogon({kStoreQuestion + kTooLong,
                                  "That answer is longer than 64 KiB; type it again.",
                                  kStoreQuestion + "maybe",
                                  "Please answer y (yes) or n (no).",
                                  kStoreQuestion + " n ",
                                  kTryFolder,
                                  kLooking,
                                  "* check {built-in}",
                                  kBuiltInPortal + kTooLong,
                                  "That answer is longer than 64 KiB; type it again.",
                                  kBuiltInPortal,
                                  kUserName + kTooLong,
                                  "That answer is longer than 64 KiB; type it again.",
                                  kUserName + "\xff",
                                  kPassword + "secret",
                                  "the user name is not valid UTF-8 text. Type them again.",
                                  kUserName + "jane",
                                  kPassword + kTooLong,
                                  "That answer is longer than 64 KiB; type it again.",
                                  kPassword + "secret",
                                  kCheckingBuiltIn,
                                  kSignInBuiltIn,
                                  kWaiting,
                                  kAccepted,
                                  kEveryLogon + kTooLong,
                                  "That answer is longer than 64 KiB; type it again.",
                                  kEveryLogon + "y"}),
     0},
    {"where the program is cannot be told",
     {noProgramPath()},
     {},
     {"Setup cannot tell where the program is: /proc/self/exe: No such file or directory"},
     1},
};

void replaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

// A case's transcript with its placeholders replaced.
std::vector<std::string> expanded(const std::vector<std::string>& transcript, const std::string& program) {
  std::vector<std::string> lines;
  for (std::string line : transcript) {
    replaceAll(line, "{program}", program);
    replaceAll(line, "{folder}", directoryOf(program));
    replaceAll(line, "{config}", joinPath(directoryOf(program), "config.json"));
    replaceAll(line, "{logon}", logonProgramPath(program));
    replaceAll(line, "{built-in}", portalUrl());
    lines.push_back(std::move(line));
  }
  return lines;
}

struct Played {
  std::vector<std::string> transcript;
  std::vector<std::string> changed;
  int status;
  bool windowLeftOpen;
  std::size_t answersLeft;
  std::size_t outcomesLeft;
};

Played runCase(const Case& c, const std::function<void(ScriptedActions&)>& change = {}) {
  ScriptedActions actions;
  for (const Given& given : c.given) given(actions);
  actions.answers.assign(c.answers.begin(), c.answers.end());
  if (change) change(actions);
  const int status = runSetup(actions, actions.portalOption, actions.storedCredentialsOption);
  return {actions.transcript, actions.changed,        status,
          actions.windowOpen, actions.answers.size(), actions.outcomes.size()};
}

std::string programOf(const Case& c) {
  ScriptedActions actions;
  for (const Given& given : c.given) given(actions);
  return actions.program.ok() ? actions.program.value() : "";
}

class SetupConversationTest : public ::testing::TestWithParam<Case> {};

TEST_P(SetupConversationTest, SaysAsksAndDoesWhatItsTranscriptShows) {
  const Case& c = GetParam();
  const Played run = runCase(c);
  EXPECT_EQ(run.transcript, expanded(c.transcript, programOf(c)));
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.answersLeft, 0U) << "answers that were never asked for";
  EXPECT_EQ(run.outcomesLeft, 0U) << "sign-ins that never happened";
}

// What ending the setup early must leave: "setup cancelled" at the end,
// status 1, nothing kept or started, and no window of the check left
// signed in.
void expectCancelled(const Played& run) {
  EXPECT_EQ(run.transcript.back(), "setup cancelled");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.windowLeftOpen);
  EXPECT_EQ(run.changed, std::vector<std::string>{});
}

// Ctrl-C, or the end of the input, at each question of each case ends the
// setup there.
TEST_P(SetupConversationTest, EndingAnyOfItsQuestionsCancelsWithNothingWritten) {
  const Case& c = GetParam();
  const std::vector<std::string> whole = expanded(c.transcript, programOf(c));
  std::size_t question = 0;
  for (std::size_t at = 0; at < whole.size(); ++at) {
    if (!whole[at].starts_with("> ")) continue;
    for (const char* ending : {kCtrlC, kEndOfInput}) {
      SCOPED_TRACE(whole[at] + " ended with " + ending);
      const Played run = runCase(c, [&](ScriptedActions& a) {
        a.answers.resize(std::max(a.answers.size(), question + 1));
        a.answers[question] = ending;
        a.answers.resize(question + 1);
      });
      ASSERT_GE(run.transcript.size(), at + 2);
      // Up to the question, as it was.
      EXPECT_EQ(std::vector(run.transcript.begin(), run.transcript.begin() + static_cast<std::ptrdiff_t>(at)),
                std::vector(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)));
      expectCancelled(run);
    }
    ++question;
  }
}

// Ctrl-C while it looks at a portal's page or waits for the check's
// browser ends the setup as soon as that wait does, whatever the check had
// come to: its window is closed.
TEST_P(SetupConversationTest, CtrlCWhileItLooksOrSignsInCancelsWithNothingWritten) {
  const Case& c = GetParam();
  const std::vector<std::string> whole = expanded(c.transcript, programOf(c));
  std::size_t thing = 0;
  for (std::size_t at = 0; at < whole.size(); ++at) {
    if (!whole[at].starts_with("* ")) continue;
    ++thing;
    if (!whole[at].starts_with("* check ") && !whole[at].starts_with("* sign in")) continue;
    SCOPED_TRACE("Ctrl-C at " + whole[at]);
    const Played run = runCase(c, [&](ScriptedActions& a) { a.stopAtThing = thing; });
    ASSERT_GE(run.transcript.size(), at + 2);
    EXPECT_EQ(std::vector(run.transcript.begin(), run.transcript.begin() + static_cast<std::ptrdiff_t>(at + 1)),
              std::vector(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at + 1)));
    expectCancelled(run);
  }
}

INSTANTIATE_TEST_SUITE_P(Transcripts, SetupConversationTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char ch : std::string_view(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(ch)))
                               name.push_back(ch);
                             else if (!name.empty() && name.back() != '_')
                               name.push_back('_');
                           }
                           return std::to_string(info.index) + "_" + name.substr(0, 60);
                         });

}  // namespace
}  // namespace portal
