// Setup's conversation as transcripts: the answers typed, and every line
// said, question asked and thing done in between, against actions that
// play the machine, the portal and the check's browser as a case scripts.
#include "setup/setup_conversation.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <set>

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
// It fails the test where the conversation would leave two windows, or
// sign in again without one.
struct ScriptedActions final : SetupActions {
  // The command line's options.
  std::optional<std::string> portalOption;
  bool storedCredentialsOption = false;
  // The machine.
  Result<std::string> program = joinPath(joinPath("/opt", "portal"), "portal-login");
  Error storeUnusable;
  Error storeFails;
  ExistingConfig existing;
  Error folderUnwritable;
  Error configWriteFails;
  Error removeFails;
  Error entryFails;
  Error startFails;
  std::vector<std::string> gateways;
  // The addresses whose page shows the login form; nothing answers at any other.
  std::set<std::string> loginPages;
  // The check's outcomes in turn: of its first sign-in (an error: no
  // browser), then of each after a refusal.
  std::deque<Result<PortalSignIn::Outcome>> outcomes;
  std::deque<std::string> answers;

  std::vector<std::string> transcript;
  // What was kept, removed or started: the things done that did not fail.
  std::vector<std::string> changed;
  bool windowOpen = false;

  void did(std::string what) { transcript.push_back("* " + std::move(what)); }
  Error change(Error outcome) {
    if (!outcome) changed.push_back(transcript.back());
    return outcome;
  }

  Answer ask(std::string_view prompt, bool hidden) override {
    std::string typed = answers.empty() ? kEndOfInput : answers.front();
    if (!answers.empty()) answers.pop_front();
    transcript.push_back("> " + std::string(prompt) + (hidden ? "(hidden) " : "") + typed);
    if (typed == kCtrlC) return {.end = AnswerEnd::interrupted, .text = {}};
    if (typed == kEndOfInput) return {.end = AnswerEnd::endOfInput, .text = {}};
    if (typed == kTooLong) return {.end = AnswerEnd::tooLong, .text = {}};
    return {.end = AnswerEnd::line, .text = typed};
  }
  void say(std::string_view line) override { transcript.emplace_back(line); }

  Result<std::string> programPath() override { return program; }
  Error credentialStoreWritable() override { return storeUnusable; }
  Error storeCredentials(const std::string& portalUrl, const Config& credentials) override {
    did("store " + credentials.Username + " / " + credentials.Password + " for " + portalUrl);
    return change(storeFails);
  }
  std::string storedCredentialsLocation(const std::string& portalUrl) override { return "the keyring at " + portalUrl; }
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
    return loginPages.contains(url) ? Error() : Error::make("no answer");
  }

  Result<PortalSignIn::Outcome> signIn(const std::string& portalUrl, const Config& credentials) override {
    did("sign in at " + portalUrl + " as " + credentials.Username + " / " + credentials.Password);
    EXPECT_FALSE(windowOpen) << "a second window";
    return next();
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
  std::string logonEntryLocation() override { return "the logon entries"; }
  Error startDetached(const std::vector<std::string>& command) override {
    did("start " + shellCommandLine(command));
    EXPECT_FALSE(windowOpen) << "the watcher's window beside the check's";
    return change(startFails);
  }
  std::string shellCommandLine(const std::vector<std::string>& words) override {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
    return line;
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

// The check's outcomes, in turn.
Given check(std::vector<Result<PortalSignIn::Outcome>> outcomes) {
  return [outcomes = std::move(outcomes)](ScriptedActions& a) { a.outcomes.assign(outcomes.begin(), outcomes.end()); };
}
const PortalSignIn::Outcome kSignedIn{Kind::signedIn, "signed in"};
const PortalSignIn::Outcome kRefused{Kind::refused, "sign-in refused: Login failed. Invalid user name/password."};
const PortalSignIn::Outcome kRefusedForNow{
    Kind::refusedForNow, "sign-in refused: Login failed. You have reached the maximum login limit.; trying again"};
const PortalSignIn::Outcome kChallenged{Kind::challenged,
                                        "the portal asks for more in the browser window: Enter the code"};
const PortalSignIn::Outcome kNoAnswer{Kind::noAnswer,
                                      "portal unreachable: page load error net::ERR_CONNECTION_RESET; trying again"};
const PortalSignIn::Outcome kPageMoved{Kind::pageMoved,
                                       "the portal's page moved to http://10.9.9.9/; not signing in there"};
const PortalSignIn::Outcome kBrowserClosed{Kind::browserClosed, "browser closed"};
const Error kNoBrowser = Error::make("no Chrome or Chromium found");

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
const std::string kCheckingBuiltIn = "Signing in at {built-in} in the browser to check them...";
const std::string kAccepted = "Signed in: the portal accepted them.";
const std::string kEveryLogon = "> Sign in at every logon and stay signed in? [Y/n] ";
const std::string kSaveAnyway = "> Save them anyway? [y/N] ";
const std::string kJson = R"({"username": "jane", "password": "secret"})";
const std::string kTyped = "http://10.0.0.1:8090/httpclient.html";
const std::string kRefusedSaid =
    "The portal refused them (sign-in refused: Login failed. Invalid user name/password.). Type the user name and "
    "password again.";
const std::string kChallengedSaid =
    "The portal asks for more in the browser window (the portal asks for more in the browser window: Enter the code).";
const std::string kNoAnswerSaid =
    "The portal gave no answer to the sign-in (portal unreachable: page load error net::ERR_CONNECTION_RESET; trying "
    "again).";

// The summary's line without every logon, the program's options after {program}.
std::string nothingStartsAtLogon(const std::string& options = "") {
  return "Nothing starts at logon. To sign in, run {program}" + options + "; run it with --setup again to change this.";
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

// What the built-in portal's sign-in, config.json and every logon leave
// said, after the conversation up to the check.
std::vector<std::string> savedInConfigJsonEveryLogon(std::vector<std::string> before, const std::string& json = kJson) {
  before.insert(before.end(),
                {kEveryLogon + "y", "* write {config}: " + json, "* install {logon} --stay-signed-in",
                 "* close the window", "* start {logon} --stay-signed-in", "", "You are signed in.",
                 "config.json is saved, readable by you alone: {config}",
                 "At every logon this starts and keeps you signed in: {logon} --stay-signed-in",
                 "It is written in the logon entries.", "To undo it: {program} --uninstall (config.json stays)."});
  return before;
}
// The conversation up to the outcome of a check at the built-in portal,
// config.json taken.
const std::vector<std::string> kUpToTheOutcome = {
    kStoreQuestion + "n", kTryFolder,       kLooking,
    "* check {built-in}", kBuiltInPortal,   kUserName + "jane",
    kPassword + "secret", kCheckingBuiltIn, "* sign in at {built-in} as jane / secret"};
// The answers that bring the conversation to kUpToTheOutcome, then `more`.
std::vector<std::string> answeredUpToTheOutcome(const std::vector<std::string>& more) {
  std::vector<std::string> lines = {"n", "", "jane", "secret"};
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}
std::vector<std::string> plus(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

const Case kCases[] = {
    // The scripted example of doc/using.md: printf '%s\n' y 10.0.0.1 jane "$PASSWORD" y | portal-login --setup
    {"the scripted example, with the store",
     {loginPageAt(kTyped), check({kSignedIn})},
     {"y", "10.0.0.1", "jane", "pa55", "y"},
     {kStoreQuestion + "y",
      kLooking,
      "* check {built-in}",
      kNoProposal,
      "> Portal address: 10.0.0.1",
      "* check " + kTyped,
      kUserName + "jane",
      kPassword + "pa55",
      "Signing in at " + kTyped + " in the browser to check them...",
      "* sign in at " + kTyped + " as jane / pa55",
      kAccepted,
      kEveryLogon + "y",
      "* store jane / pa55 for " + kTyped,
      "* install {logon} --stay-signed-in --portal " + kTyped + " --stored-credentials",
      "* close the window",
      "* start {logon} --stay-signed-in --portal " + kTyped + " --stored-credentials",
      "",
      "You are signed in.",
      "Your user name and password are kept in the keyring at " + kTyped + ".",
      "At every logon this starts and keeps you signed in: {logon} --stay-signed-in --portal " + kTyped +
          " --stored-credentials",
      "It is written in the logon entries.",
      "To undo it: {program} --uninstall (it removes the stored user name and password too)."},
     0},
    {"the scripted example, without a store: config.json",
     {noStore(), loginPageAt(kTyped), gateways({"10.0.0.1"}), check({kSignedIn})},
     {"y", "10.0.0.1", "jane", "pa55", "y"},
     {kStoreLocked,
      kTryFolder,
      kPlainTextQuestion + "y",
      kLooking,
      "* check {built-in}",
      "* check " + kTyped,
      "> Portal [" + kTyped + "]: 10.0.0.1",
      "* check " + kTyped,
      kUserName + "jane",
      kPassword + "pa55",
      "Signing in at " + kTyped + " in the browser to check them...",
      "* sign in at " + kTyped + " as jane / pa55",
      kAccepted,
      kEveryLogon + "y",
      "* write {config}: " + std::string(R"({"username": "jane", "password": "pa55"})"),
      "* install {logon} --stay-signed-in --portal " + kTyped,
      "* close the window",
      "* start {logon} --stay-signed-in --portal " + kTyped,
      "",
      "You are signed in.",
      "config.json is saved, readable by you alone: {config}",
      "At every logon this starts and keeps you signed in: {logon} --stay-signed-in --portal " + kTyped,
      "It is written in the logon entries.",
      "To undo it: {program} --uninstall (config.json stays)."},
     0},
    {"store declined: config.json, and without every logon the check's window stays signed in",
     {loginPageAt("{built-in}"), check({kSignedIn})},
     answeredUpToTheOutcome({"n"}),
     plus(kUpToTheOutcome, {kAccepted, kEveryLogon + "n", "* write {config}: " + kJson, "", "You are signed in.",
                            "config.json is saved, readable by you alone: {config}", nothingStartsAtLogon()}),
     0},
    {"config.json, every logon",
     {loginPageAt("{built-in}"), check({kSignedIn})},
     answeredUpToTheOutcome({"y"}),
     savedInConfigJsonEveryLogon(plus(kUpToTheOutcome, {kAccepted})),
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
    {"--stored-credentials takes the store without asking",
     {storedCredentialsOption(), loginPageAt("{built-in}"), check({kSignedIn})},
     {"", "jane", "secret", "n"},
     {kLooking, "* check {built-in}", kBuiltInPortal, kUserName + "jane", kPassword + "secret", kCheckingBuiltIn,
      "* sign in at {built-in} as jane / secret", kAccepted, kEveryLogon + "n", "* store jane / secret for {built-in}",
      "", "You are signed in.", "Your user name and password are kept in the keyring at {built-in}.",
      nothingStartsAtLogon(" --stored-credentials")},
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
    {"an existing config.json, replaced",
     {configThere(ExistingConfig::file), loginPageAt("{built-in}"), check({kSignedIn})},
     {"n", "y", "", "jane", "secret", "y"},
     savedInConfigJsonEveryLogon({kStoreQuestion + "n", kTryFolder, "There is a config.json already: {config}",
                                  "> Replace it with what you type now, once it is checked? [y/N] y", kLooking,
                                  "* check {built-in}", kBuiltInPortal, kUserName + "jane", kPassword + "secret",
                                  kCheckingBuiltIn, "* sign in at {built-in} as jane / secret", kAccepted}),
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
      "* sign in at {built-in} as jane / secret",
      kAccepted,
      kEveryLogon + "n",
      "* write {config}: " + kJson,
      "",
      "You are signed in.",
      "config.json is saved, readable by you alone: {config}",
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
     {kStoreQuestion, kLooking, "* check {built-in}", kBuiltInPortal, kUserName + "jane", kPassword + "secret",
      kCheckingBuiltIn, "* sign in at {built-in} as jane / secret", kAccepted, kEveryLogon + "n",
      "config.json still holds a password in the clear: {config}", "> Remove it? [Y/n] ",
      "* store jane / secret for {built-in}", "* remove {config}", "", "You are signed in.",
      "Your user name and password are kept in the keyring at {built-in}.", "config.json is removed.",
      nothingStartsAtLogon(" --stored-credentials")},
     0},
    {"with the store, an old config.json that cannot be removed",
     {configThere(ExistingConfig::file), loginPageAt("{built-in}"), check({kSignedIn}),
      fails(&ScriptedActions::removeFails, "Permission denied")},
     {"", "", "jane", "secret", "n", "y"},
     {kStoreQuestion, kLooking, "* check {built-in}", kBuiltInPortal, kUserName + "jane", kPassword + "secret",
      kCheckingBuiltIn, "* sign in at {built-in} as jane / secret", kAccepted, kEveryLogon + "n",
      "config.json still holds a password in the clear: {config}", "> Remove it? [Y/n] y",
      "* store jane / secret for {built-in}", "* remove {config}",
      "config.json could not be removed (Permission denied); delete it yourself: {config}", "", "You are signed in.",
      "Your user name and password are kept in the keyring at {built-in}.",
      nothingStartsAtLogon(" --stored-credentials")},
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
      "* sign in at {built-in} as jane / secret",
      kAccepted,
      kEveryLogon + "n",
      "config.json is a link: {config}",
      linkIsOfferedForRemoval("/srv/shared/portal.json"),
      "> Remove the link? [Y/n] yes",
      "* store jane / secret for {built-in}",
      "* remove {config}",
      "",
      "You are signed in.",
      "Your user name and password are kept in the keyring at {built-in}.",
      "The link config.json is removed.",
      linkTargetStays("/srv/shared/portal.json"),
      nothingStartsAtLogon(" --stored-credentials")},
     0},
    {"proposals: --portal's, the built-in one, then the gateways, each once, the first that answers",
     {portalOption("http://10.0.0.2:8090/httpclient.html"),
      gateways({"10.0.0.2", "not an address!", "[2001:db8::1]", "10.0.0.1"}), loginPageAt(kTyped),
      loginPageAt("http://[2001:db8::1]:8090/httpclient.html"), check({kSignedIn})},
     {"n", "", "jane", "secret", "n"},
     {kStoreQuestion + "n", kTryFolder, kLooking, "* check http://10.0.0.2:8090/httpclient.html", "* check {built-in}",
      "* check http://[2001:db8::1]:8090/httpclient.html",
      "> Portal [http://[2001:db8::1]:8090/httpclient.html]: ", kUserName + "jane", kPassword + "secret",
      "Signing in at http://[2001:db8::1]:8090/httpclient.html in the browser to check them...",
      "* sign in at http://[2001:db8::1]:8090/httpclient.html as jane / secret", kAccepted, kEveryLogon + "n",
      "* write {config}: " + kJson, "", "You are signed in.", "config.json is saved, readable by you alone: {config}",
      nothingStartsAtLogon(" --portal http://[2001:db8::1]:8090/httpclient.html")},
     0},
    {"wrong addresses are said and asked for again; https:// is left to the sign-in",
     {check({kSignedIn})},
     {"n", "", "10.0.0.3", "a b", "https://gateway.example.org/login", "jane", "secret", "n"},
     {kStoreQuestion + "n",
      kTryFolder,
      kLooking,
      "* check {built-in}",
      kNoProposal,
      "> Portal address: ",
      "Type the portal's address, as in 10.0.0.1 or https://gateway.example.org/login.",
      "> Portal address: 10.0.0.3",
      "* check http://10.0.0.3:8090/httpclient.html",
      "No login page at http://10.0.0.3:8090/httpclient.html: no answer. Check the address and type it again.",
      "> Portal address: a b",
      "invalid portal address \"a b\": it holds a space or a control character. Type the address again.",
      "> Portal address: https://gateway.example.org/login",
      kUserName + "jane",
      kPassword + "secret",
      "Signing in at https://gateway.example.org/login in the browser to check them...",
      "* sign in at https://gateway.example.org/login as jane / secret",
      kAccepted,
      kEveryLogon + "n",
      "* write {config}: " + kJson,
      "",
      "You are signed in.",
      "config.json is saved, readable by you alone: {config}",
      nothingStartsAtLogon(" --portal https://gateway.example.org/login")},
     0},
    {"refused: asked again, the same pair refused at once, then different ones signed in with",
     {loginPageAt("{built-in}"), check({kRefused, kSignedIn})},
     answeredUpToTheOutcome({"jane", "secret", "jane", "right", "y"}),
     savedInConfigJsonEveryLogon(
         {kStoreQuestion + "n", kTryFolder, kLooking, "* check {built-in}", kBuiltInPortal, kUserName + "jane",
          kPassword + "secret", kCheckingBuiltIn, "* sign in at {built-in} as jane / secret", kRefusedSaid,
          kUserName + "jane", kPassword + "secret",
          "Those are the ones the portal just refused. Type the user name and password again.", kUserName + "jane",
          kPassword + "right", "* sign in again as jane / right", kAccepted},
         R"({"username": "jane", "password": "right"})"),
     0},
    {"challenged, saved anyway",
     {loginPageAt("{built-in}"), check({kChallenged})},
     answeredUpToTheOutcome({"y", "n"}),
     plus(kUpToTheOutcome, {kChallengedSaid, kSaveAnyway + "y", kEveryLogon + "n", "* write {config}: " + kJson, "",
                            "config.json is saved, readable by you alone: {config}", nothingStartsAtLogon()}),
     0},
    {"challenged, not saved: the window stays with the user",
     {loginPageAt("{built-in}"), check({kChallenged})},
     answeredUpToTheOutcome({""}),
     plus(kUpToTheOutcome,
          {"The portal asks for more in the browser window (the portal asks for more in the browser window: Enter "
           "the code).",
           kSaveAnyway, "Nothing was saved. Run the setup again to save them once they can be checked."}),
     1},
    {"no answer, or a refusal for now, saved anyway",
     {loginPageAt("{built-in}"), check({kNoAnswer})},
     answeredUpToTheOutcome({"Y", "y"}),
     plus(kUpToTheOutcome,
          {kNoAnswerSaid, kSaveAnyway + "Y", kEveryLogon + "y", "* write {config}: " + kJson,
           "* install {logon} --stay-signed-in", "* close the window", "* start {logon} --stay-signed-in", "",
           "config.json is saved, readable by you alone: {config}",
           "At every logon this starts and keeps you signed in: {logon} --stay-signed-in",
           "It is written in the logon entries.", "To undo it: {program} --uninstall (config.json stays)."}),
     0},
    {"a refusal for now",
     {loginPageAt("{built-in}"), check({kRefusedForNow})},
     answeredUpToTheOutcome({"no"}),
     plus(kUpToTheOutcome,
          {"The portal did not let you sign in now (sign-in refused: Login failed. You have reached the maximum "
           "login limit.; trying again).",
           kSaveAnyway + "no", "Nothing was saved. Run the setup again to save them once they can be checked."}),
     1},
    {"no browser: saved anyway, and every logon starts nothing now",
     {loginPageAt("{built-in}"), check({kNoBrowser})},
     answeredUpToTheOutcome({"y", "y"}),
     {kStoreQuestion + "n",
      kTryFolder,
      kLooking,
      "* check {built-in}",
      kBuiltInPortal,
      kUserName + "jane",
      kPassword + "secret",
      kCheckingBuiltIn,
      "* sign in at {built-in} as jane / secret",
      "The browser could not be started to check them: no Chrome or Chromium found.",
      "Setup needs Chrome or Chromium, and a desktop to show its window on.",
      kSaveAnyway + "y",
      kEveryLogon + "y",
      "* write {config}: " + kJson,
      "* install {logon} --stay-signed-in",
      "",
      "config.json is saved, readable by you alone: {config}",
      "At every logon this starts and keeps you signed in: {logon} --stay-signed-in",
      "It is written in the logon entries.",
      "To undo it: {program} --uninstall (config.json stays)."},
     0},
    {"the window closed before the portal answered",
     {loginPageAt("{built-in}"), check({kBrowserClosed})},
     answeredUpToTheOutcome({"y", "y"}),
     {kStoreQuestion + "n", kTryFolder, kLooking, "* check {built-in}", kBuiltInPortal, kUserName + "jane",
      kPassword + "secret", kCheckingBuiltIn, "* sign in at {built-in} as jane / secret",
      "The browser window was closed before the portal answered.", kSaveAnyway + "y", kEveryLogon + "y",
      "* write {config}: " + kJson, "* install {logon} --stay-signed-in", "",
      "config.json is saved, readable by you alone: {config}",
      "At every logon this starts and keeps you signed in: {logon} --stay-signed-in",
      "It is written in the logon entries.", "To undo it: {program} --uninstall (config.json stays)."},
     0},
    {"the page moved: its window closed, the address asked again, the same credentials checked there",
     {loginPageAt("{built-in}"), loginPageAt(kTyped), check({kPageMoved, kSignedIn})},
     answeredUpToTheOutcome({"10.0.0.1", "y"}),
     {kStoreQuestion + "n",
      kTryFolder,
      kLooking,
      "* check {built-in}",
      kBuiltInPortal,
      kUserName + "jane",
      kPassword + "secret",
      kCheckingBuiltIn,
      "* sign in at {built-in} as jane / secret",
      "The portal's page moved to http://10.9.9.9/; not signing in there.",
      "* close the window",
      "Nothing was typed there. Type the portal's address again, or another one.",
      "> Portal address: 10.0.0.1",
      "* check " + kTyped,
      "Signing in at " + kTyped + " in the browser to check them...",
      "* sign in at " + kTyped + " as jane / secret",
      kAccepted,
      kEveryLogon + "y",
      "* write {config}: " + kJson,
      "* install {logon} --stay-signed-in --portal " + kTyped,
      "* close the window",
      "* start {logon} --stay-signed-in --portal " + kTyped,
      "",
      "You are signed in.",
      "config.json is saved, readable by you alone: {config}",
      "At every logon this starts and keeps you signed in: {logon} --stay-signed-in --portal " + kTyped,
      "It is written in the logon entries.",
      "To undo it: {program} --uninstall (config.json stays)."},
     0},
    {"the store fails at saving: the window closes, config.json is taken and watched from now on",
     {storeFailsAtSaving(), configThere(ExistingConfig::file), loginPageAt("{built-in}"), check({kSignedIn})},
     {"", "", "jane", "secret", "", "", ""},
     {kStoreQuestion,
      kLooking,
      "* check {built-in}",
      kBuiltInPortal,
      kUserName + "jane",
      kPassword + "secret",
      kCheckingBuiltIn,
      "* sign in at {built-in} as jane / secret",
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
      "* install {logon} --stay-signed-in",
      "* start {logon} --stay-signed-in",
      "",
      "config.json is saved, readable by you alone: {config}",
      "At every logon this starts and keeps you signed in: {logon} --stay-signed-in",
      "It is written in the logon entries.",
      "To undo it: {program} --uninstall (config.json stays)."},
     0},
    {"the store fails at saving, config.json declined",
     {storeFailsAtSaving(), loginPageAt("{built-in}"), check({kSignedIn})},
     {"", "", "jane", "secret", "n", "n"},
     {kStoreQuestion, kLooking, "* check {built-in}", kBuiltInPortal, kUserName + "jane", kPassword + "secret",
      kCheckingBuiltIn, "* sign in at {built-in} as jane / secret", kAccepted, kEveryLogon + "n",
      "* store jane / secret for {built-in}",
      "The system's credential store could not keep them: the keyring is locked; unlock it and try again.",
      "* close the window", "The check's browser window is closed, as nothing is saved yet.", kTryFolder,
      "> Keep them in config.json instead, in plain text? [Y/n] n",
      "Nothing was saved. Run the setup again, and keep them in config.json if the store keeps failing."},
     1},
    {"the store fails at saving with --stored-credentials",
     {storedCredentialsOption(), storeFailsAtSaving(), loginPageAt("{built-in}"), check({kChallenged})},
     {"", "jane", "secret", "y", "n"},
     {kLooking, "* check {built-in}", kBuiltInPortal, kUserName + "jane", kPassword + "secret", kCheckingBuiltIn,
      "* sign in at {built-in} as jane / secret", kChallengedSaid, kSaveAnyway + "y", kEveryLogon + "n",
      "* store jane / secret for {built-in}",
      "The system's credential store could not keep them: the keyring is locked; unlock it and try again.",
      "* close the window", "The check's browser window is closed, as nothing is saved yet.",
      "With --stored-credentials setup keeps them nowhere else.",
      "Nothing was saved. Run the setup again, and keep them in config.json if the store keeps failing."},
     1},
    {"config.json cannot be saved",
     {loginPageAt("{built-in}"), check({kSignedIn}),
      fails(&ScriptedActions::configWriteFails, "replace /opt/portal/config.json: No space left on device")},
     answeredUpToTheOutcome({"y"}),
     plus(kUpToTheOutcome,
          {kAccepted, kEveryLogon + "y", "* write {config}: " + kJson,
           "config.json could not be saved: replace /opt/portal/config.json: No space left on device."}),
     1},
    {"the logon entry cannot be written",
     {loginPageAt("{built-in}"), check({kSignedIn}), fails(&ScriptedActions::entryFails, "not ours")},
     answeredUpToTheOutcome({"y"}),
     plus(kUpToTheOutcome,
          {kAccepted, kEveryLogon + "y", "* write {config}: " + kJson, "* install {logon} --stay-signed-in",
           "The entry that signs you in at every logon could not be written: not ours.", "", "You are signed in.",
           "config.json is saved, readable by you alone: {config}", nothingStartsAtLogon()}),
     0},
    {"the watcher cannot be started now",
     {loginPageAt("{built-in}"), check({kSignedIn}), fails(&ScriptedActions::startFails, "denied")},
     answeredUpToTheOutcome({"y"}),
     plus(kUpToTheOutcome,
          {kAccepted, kEveryLogon + "y", "* write {config}: " + kJson, "* install {logon} --stay-signed-in",
           "* close the window", "* start {logon} --stay-signed-in",
           "It could not be started now (denied); it starts at your next logon.", "", "You are signed in.",
           "config.json is saved, readable by you alone: {config}",
           "At every logon this starts and keeps you signed in: {logon} --stay-signed-in",
           "It is written in the logon entries.", "To undo it: {program} --uninstall (config.json stays)."}),
     0},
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
                                  "* sign in at {built-in} as jane / secret",
                                  kAccepted,
                                  kEveryLogon + kTooLong,
                                  "That answer is longer than 64 KiB; type it again."}),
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

// Ctrl-C, or the end of the input, at each question of each case ends the
// setup there: "setup cancelled", status 1, nothing kept or started, and
// no window of the check left signed in.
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
      EXPECT_EQ(run.transcript.back(), "setup cancelled");
      EXPECT_EQ(run.status, 1);
      EXPECT_FALSE(run.windowLeftOpen);
      EXPECT_EQ(run.changed, std::vector<std::string>{});
    }
    ++question;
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
