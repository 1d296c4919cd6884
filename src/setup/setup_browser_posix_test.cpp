// portal-login --setup on a terminal, against the test portal and a real
// Chromium: the conversation as a user has it, and what it leaves behind.
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "credentials/config.h"
#include "platform/file.h"
#include "platform/logon_entry.h"
#include "settings/settings.h"
#include "testsupport/installed_program.h"
#include "testsupport/portal_server.h"
#include "testsupport/pty_program_posix.h"
#include "testsupport/run_program.h"
#include "testsupport/secret_service.h"

namespace portal {
namespace {

using std::chrono::seconds;

// What a password may hold: JSON's escapes, a quote the page doubles, text
// beyond ASCII and the characters a form's encoding changes.
constexpr const char* kPassword = "q\"b\\s'e\xF0\x9F\x98\x80\xE2\x82\xAC&=%+";
constexpr const char* kRefusal = "Login failed. Invalid user name/password. Please contact the administrator.";
constexpr const char* kBuiltInPrompt = "Portal [http://127.0.0.1:8090/httpclient.html]: ";
// With no credential store to be had, the first question.
constexpr const char* kPlainTextPrompt = "in config.json instead, in plain text? [Y/n] ";
constexpr const char* kStoreQuestion =
    "Keep the user name and password in the system's credential store, rather than in config.json? [Y/n] ";
constexpr seconds kQuestionLimit{30};
constexpr seconds kCheckLimit{60};

class SetupBrowserTest : public InstalledProgramTest {
 protected:
  void TearDown() override {
    // The watcher that setup leaves running lives outside the browser
    // environment's folder.
    for (long pid : processesWhoseCommandLineContains(folder_ + "/portal-login")) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    InstalledProgramTest::TearDown();
  }

  // Without a bus address no credential store: the credentials go into config.json.
  std::map<std::string, std::string> environment(const std::string& busAddress = kNoSessionBus) {
    auto env = browserEnvironment().environmentFor();
    // The watcher's lock lives here, away from any other run on the machine.
    env["XDG_RUNTIME_DIR"] = folder_;
    env["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
    return env;
  }

  // Ends the watchers that setup left, by process id, and waits until they are gone.
  void endWatchers() {
    for (long pid : processesWhoseCommandLineContains(folder_ + "/portal-login")) {
      ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (!processesWhoseCommandLineContains(folder_ + "/portal-login").empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(processesWhoseCommandLineContains(folder_ + "/portal-login").empty());
  }

  static std::unique_ptr<PrivateSecretService> startKeyring() {
    Result<std::unique_ptr<PrivateSecretService>> service = PrivateSecretService::start();
    EXPECT_TRUE(service.ok()) << service.error().text();
    return service.ok() ? std::move(service.value()) : nullptr;
  }

  // A setup past its first question, config.json taken in place of the
  // store, unless `atFirstQuestion`.
  std::optional<PtyProgram> startSetup(bool atFirstQuestion = false) {
    auto setup = PtyProgram::start(folder_ + "/portal-login", {"--setup"}, environment());
    EXPECT_TRUE(setup.ok()) << setup.error().text();
    if (!setup.ok()) return std::nullopt;
    if (!atFirstQuestion) answer(setup.value(), kPlainTextPrompt, "\r");
    return std::move(setup.value());
  }

  static std::unique_ptr<PortalServer> startPortal(unsigned short port = 8090, const char* address = "127.0.0.1") {
    auto portal = PortalServer::start(port, {}, demoPortalPagePath(), address);
    EXPECT_TRUE(portal.ok()) << portal.error().text();
    return portal.ok() ? std::move(portal.value()) : nullptr;
  }

  // Waits for `prompt` and types `keys` (Enter included).
  static void answer(PtyProgram& setup, std::string_view prompt, std::string_view keys,
                     seconds limit = kQuestionLimit) {
    ASSERT_TRUE(setup.waitFor(prompt, limit)) << "no " << prompt << " in:\n" << setup.shown();
    ASSERT_FALSE(setup.type(keys));
  }

  std::string configPath() const { return folder_ + "/config.json"; }

  std::optional<Config> savedConfig() const {
    Result<std::string> bytes = readWholeFile(configPath());
    if (!bytes.ok()) return std::nullopt;
    Result<Config> config = decodeConfig(bytes.value());
    EXPECT_TRUE(config.ok()) << config.error().text();
    return config.ok() ? std::optional(config.value()) : std::nullopt;
  }

  static std::optional<std::vector<std::string>> entryCommand() {
    auto command = logonEntryCommand();
    EXPECT_TRUE(command.ok()) << command.error().text();
    return command.ok() ? command.value() : std::nullopt;
  }

  std::vector<long> programsRunning() const { return processesWhoseCommandLineContains(folder_ + "/portal-login"); }

  // The browsers running, each told by its own profile folder: one per
  // window the program opened.
  std::set<std::string> browserProfiles() {
    const std::string prefix = "--user-data-dir=" + browserEnvironment().tempDirectory() + "/portal-login-profile-";
    std::set<std::string> profiles;
    for (long pid : processesWhoseCommandLineContains(prefix)) {
      Result<std::string> line = readWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
      if (!line.ok()) continue;
      const std::size_t at = line.value().find(prefix);
      // Chromium's helpers rewrite their command line as one, with spaces.
      if (at != std::string::npos)
        profiles.insert(line.value().substr(at, line.value().find_first_of(std::string(" \0", 2), at) - at));
    }
    return profiles;
  }

  // Waits until `done` holds, for at most `limit`; whether it did.
  static bool eventually(const std::function<bool()>& done, seconds limit = seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
};

TEST_F(SetupBrowserTest, AcceptedCredentialsAreSavedExactlyAndKeptSignedInFromEveryLogon) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  writeConfig(R"({"username":"old","password":"old"})");
  auto setup = startSetup();
  ASSERT_TRUE(setup);
  answer(*setup, "once it is checked? [y/N] ", "y\r");
  answer(*setup, kBuiltInPrompt, "\r");
  // The user name config.json holds is proposed.
  answer(*setup, "User name [old]: ", "jane\r");
  answer(*setup, "Password: ", std::string(kPassword) + "\r");
  ASSERT_TRUE(setup->waitFor("Signed in: the portal accepted them.", kCheckLimit)) << setup->shown();
  answer(*setup, "stay signed in? [Y/n] ", "\r");
  EXPECT_EQ(setup->wait(seconds(30)), 0) << setup->shown();
  EXPECT_EQ(setup->shown().find(kPassword), std::string::npos) << "the password was shown";
  EXPECT_NE(setup->shownUnwrapped().find("config.json is saved, readable by you alone: " + configPath()),
            std::string::npos)
      << setup->shown();
  EXPECT_NE(setup->shownUnwrapped().find("portal-login --uninstall"), std::string::npos) << setup->shown();

  auto login = portal->waitForLogin(1, seconds(5));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->password, kPassword);
  std::optional<Config> saved = savedConfig();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Username, "jane");
  EXPECT_EQ(saved->Password, kPassword);
  struct stat info {};
  ASSERT_EQ(::stat(configPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  const std::vector<std::string> expected = {folder_ + "/portal-login", "--stay-signed-in"};
  EXPECT_EQ(entryCommand(), expected);
  // The check's window gave way to the watcher, which signs in on its own.
  auto watcherLogin = portal->waitForLogin(2, seconds(30));
  ASSERT_TRUE(watcherLogin);
  EXPECT_EQ(watcherLogin->password, kPassword);

  // The entry's command, run as written at the next logon, signs in too.
  for (long pid : processesWhoseCommandLineContains(folder_ + "/portal-login"))
    ::kill(static_cast<pid_t>(pid), SIGTERM);
  LiveOutput live;
  auto logon = std::async(std::launch::async, [&live, &expected, env = environment()] {
    return runProgram(expected[0], {expected.begin() + 1, expected.end()}, env, seconds(60), &live);
  });
  EXPECT_TRUE(live.waitFor("signed in\n", 1, seconds(30)));
  EXPECT_EQ(portal->logins().size(), 3U);
  for (long pid : processesWhoseCommandLineContains(folder_ + "/portal-login"))
    ::kill(static_cast<pid_t>(pid), SIGTERM);
  EXPECT_EQ(logon.get().exitCode, 0);
}

TEST_F(SetupBrowserTest, RefusedCredentialsAreAskedForAgainUntilTheyDiffer) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setLoginAnswers({LoginAnswer{.status = "LOGIN", .message = kRefusal}, LoginAnswer{}});
  auto setup = startSetup();
  ASSERT_TRUE(setup);
  answer(*setup, kBuiltInPrompt, "\r");
  answer(*setup, "User name: ", "jane\r");
  answer(*setup, "Password: ", "wrong\r");
  ASSERT_TRUE(setup->waitFor(kRefusal, kCheckLimit)) << setup->shown();
  // The same ones again would never be sent. The user name refused is
  // proposed.
  answer(*setup, "User name [jane]: ", "\r");
  answer(*setup, "Password: ", "wrong\r");
  ASSERT_TRUE(setup->waitFor("Those are the ones the portal just refused.", kQuestionLimit)) << setup->shown();
  answer(*setup, "User name [jane]: ", "jane\r");
  answer(*setup, "Password: ", "right\r");
  ASSERT_TRUE(setup->waitFor("Signed in: the portal accepted them.", kCheckLimit)) << setup->shown();
  answer(*setup, "stay signed in? [Y/n] ", "n\r");
  EXPECT_EQ(setup->wait(seconds(30)), 0) << setup->shown();

  std::optional<Config> saved = savedConfig();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Password, "right");
  ASSERT_EQ(portal->logins().size(), 2U);
  EXPECT_EQ(portal->logins()[1].password, "right");
  EXPECT_EQ(entryCommand(), std::nullopt);
  // Without every logon the check's window stays, signed in.
  EXPECT_FALSE(browserEnvironment().browserProcessesAlive().empty());
  EXPECT_TRUE(portal->logouts().empty());
}

TEST_F(SetupBrowserTest, AWrongPortalIsSaidAndTheNextAddressIsCheckedTheSameWay) {
  auto portal = startPortal(18090, "127.0.0.2");
  ASSERT_TRUE(portal);
  auto setup = startSetup();
  ASSERT_TRUE(setup);
  // Nothing answers at the built-in address, so nothing is proposed.
  answer(*setup, "Portal address: ", "127.0.0.2:18091\r");
  ASSERT_TRUE(
      setup->waitFor("No login page at http://127.0.0.2:18091/httpclient.html: 127.0.0.2:18091 refused the "
                     "connection.",
                     kQuestionLimit))
      << setup->shown();
  answer(*setup, "Portal address: ", "127.0.0.2:18090\r");
  answer(*setup, "User name: ", "jane\r");
  answer(*setup, "Password: ", "secret\r");
  ASSERT_TRUE(setup->waitFor("Signed in: the portal accepted them.", kCheckLimit)) << setup->shown();
  answer(*setup, "stay signed in? [Y/n] ", "y\r");
  EXPECT_EQ(setup->wait(seconds(30)), 0) << setup->shown();
  // The settings name the portal: the entry needs no more.
  EXPECT_EQ(entryCommand(), (std::vector<std::string>{folder_ + "/portal-login", "--stay-signed-in"}));
  EXPECT_TRUE(portal->waitForLogin(2, seconds(30)));
}

TEST_F(SetupBrowserTest, AnExistingConfigIsKeptWhenTheUserSaysNo) {
  const std::string original = R"({"username":"old","password":"old"})";
  writeConfig(original);
  auto setup = startSetup();
  ASSERT_TRUE(setup);
  answer(*setup, "once it is checked? [y/N] ", "\r");
  EXPECT_EQ(setup->wait(seconds(10)), 0) << setup->shown();
  EXPECT_NE(setup->shownUnwrapped().find("config.json is kept as it is"), std::string::npos) << setup->shown();
  EXPECT_EQ(readWholeFile(configPath()).value(), original);
  EXPECT_TRUE(browserEnvironment().browserProcessesAlive().empty());
}

TEST_F(SetupBrowserTest, EndingAnyQuestionLeavesNothingWritten) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  const struct {
    const char* lastPrompt;
    const char* ending;  // Ctrl-D on an empty line, or Ctrl-C
  } cases[] = {
      {kPlainTextPrompt, "\x03"}, {kBuiltInPrompt, "\x04"},           {"User name: ", "\x03"},
      {"Password: ", "\x04"},     {"stay signed in? [Y/n] ", "\x03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastPrompt);
    auto setup = startSetup(true);
    ASSERT_TRUE(setup);
    const std::vector<std::pair<const char*, const char*>> answers = {
        {kPlainTextPrompt, "\r"}, {kBuiltInPrompt, "\r"}, {"User name: ", "jane\r"}, {"Password: ", "secret\r"}};
    for (const auto& [prompt, keys] : answers) {
      if (std::string_view(prompt) == c.lastPrompt) break;
      answer(*setup, prompt, keys);
    }
    answer(*setup, c.lastPrompt, c.ending, kCheckLimit);
    EXPECT_EQ(setup->wait(seconds(30)), 1) << setup->shown();
    EXPECT_TRUE(setup->waitFor("setup cancelled", seconds(1))) << setup->shown();
    EXPECT_FALSE(std::filesystem::exists(configPath()));
    EXPECT_EQ(entryCommand(), std::nullopt);
  }
  // The one check that signed in closed its browser: a setup that did not
  // finish leaves no window signed in.
  EXPECT_EQ(portal->logins().size(), 1U);
  EXPECT_TRUE(browserEnvironment().browserProcessesAlive().empty());
}

TEST_F(SetupBrowserTest, CtrlCWhileThePortalIsAwaitedCancelsAndClosesTheCheckWindow) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  // An answer that would come long after the user gave up.
  portal->setLoginAnswers({LoginAnswer{.delay = std::chrono::milliseconds(25000)}});
  auto setup = startSetup();
  ASSERT_TRUE(setup);
  answer(*setup, kBuiltInPrompt, "\r");
  answer(*setup, "User name: ", "jane\r");
  answer(*setup, "Password: ", "secret\r");
  ASSERT_TRUE(setup->waitFor("Waiting for the portal's answer (up to 30 s)...", kCheckLimit)) << setup->shown();
  ASSERT_TRUE(portal->waitForLogin(1, seconds(10)));
  ASSERT_FALSE(setup->type("\x03"));
  EXPECT_EQ(setup->wait(seconds(15)), 1) << setup->shown();
  EXPECT_TRUE(setup->waitFor("setup cancelled", seconds(1))) << setup->shown();
  EXPECT_FALSE(std::filesystem::exists(configPath()));
  EXPECT_FALSE(std::filesystem::exists(settingsPath().value()));
  EXPECT_EQ(entryCommand(), std::nullopt);
  // The check's window went with it.
  EXPECT_TRUE(eventually([&] { return browserProfiles().empty(); })) << browserProfiles().size();
}

TEST_F(SetupBrowserTest, AStoreThatFailsAtSavingClosesTheCheckAndOffersConfigJson) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  const struct {
    const char* what;
    const char* keys;
  } cases[] = {{"declined", "n\r"}, {"taken", "\r"}};
  std::size_t logins = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The store can be used when setup starts.
    const std::unique_ptr<PrivateSecretService> keyring = startKeyring();
    ASSERT_TRUE(keyring);
    auto started = PtyProgram::start(folder_ + "/portal-login", {"--setup"}, environment(keyring->busAddress()));
    ASSERT_TRUE(started.ok()) << started.error().text();
    PtyProgram& setup = started.value();
    answer(setup, kStoreQuestion, "\r");
    answer(setup, kBuiltInPrompt, "\r");
    answer(setup, "User name: ", "jane\r");
    answer(setup, "Password: ", std::string(kPassword) + "\r");
    ASSERT_TRUE(setup.waitFor("Signed in: the portal accepted them.", kCheckLimit)) << setup.shown();
    ASSERT_TRUE(portal->waitForLogin(++logins, seconds(5)));
    // It locks meanwhile (the screen did), and the prompt to unlock it goes
    // unanswered.
    ASSERT_FALSE(keyring->lockKeyring());
    answer(setup, "stay signed in? [Y/n] ", "\r");
    ASSERT_TRUE(
        setup.waitFor("The system's credential store could not keep them: the keyring is locked; unlock it "
                      "and try again.",
                      kQuestionLimit))
        << setup.shown();
    ASSERT_TRUE(setup.waitFor("Keep them in config.json instead, in plain text? [Y/n] ", kQuestionLimit))
        << setup.shown();
    // Nothing is saved yet, so no window stays signed in with them.
    EXPECT_EQ(processesWhoseCommandLineContains(browserEnvironment().tempDirectory() + "/portal-login-profile-"),
              std::vector<long>{});
    ASSERT_FALSE(setup.type(c.keys));

    if (std::string_view(c.what) == "declined") {
      EXPECT_EQ(setup.wait(seconds(30)), 1) << setup.shown();
      EXPECT_TRUE(setup.waitFor("Nothing was saved.", seconds(1))) << setup.shown();
      EXPECT_FALSE(std::filesystem::exists(configPath()));
      EXPECT_EQ(entryCommand(), std::nullopt);
      continue;
    }
    EXPECT_EQ(setup.wait(seconds(30)), 0) << setup.shown();
    EXPECT_EQ(setup.shown().find(kPassword), std::string::npos) << "the password was shown";
    EXPECT_NE(setup.shownUnwrapped().find("config.json is saved, readable by you alone: " + configPath()),
              std::string::npos)
        << setup.shown();
    EXPECT_EQ(setup.shown().find("You are signed in."), std::string::npos) << setup.shown();
    std::optional<Config> saved = savedConfig();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Password, kPassword);
    // The logon entry and its watcher read config.json, not the store.
    EXPECT_EQ(entryCommand(), (std::vector<std::string>{folder_ + "/portal-login", "--stay-signed-in"}));
    auto watcherLogin = portal->waitForLogin(++logins, seconds(30));
    ASSERT_TRUE(watcherLogin);
    EXPECT_EQ(watcherLogin->password, kPassword);
    endWatchers();
  }
}

TEST_F(SetupBrowserTest, ALinkedConfigJsonGoesAloneAndItsFileIsSaidToHoldThePasswordStill) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  const std::string target = folder_ + "/shared/portal.json";
  const std::string original = R"({"username":"old","password":"old-secret"})";
  const std::string stays =
      target +
      ", where the link config.json pointed, still holds the password it held: delete it yourself if "
      "nothing else needs it.";
  for (const bool inStore : {true, false}) {
    SCOPED_TRACE(inStore ? "kept in the store" : "kept in config.json");
    std::filesystem::create_directories(folder_ + "/shared");
    std::ofstream(target) << original;
    std::filesystem::remove(configPath());
    std::filesystem::create_symlink(target, configPath());
    const std::unique_ptr<PrivateSecretService> keyring = inStore ? startKeyring() : nullptr;
    auto started = PtyProgram::start(folder_ + "/portal-login", {"--setup"},
                                     inStore ? environment(keyring->busAddress()) : environment());
    ASSERT_TRUE(started.ok()) << started.error().text();
    PtyProgram& setup = started.value();
    if (inStore) {
      answer(setup, kStoreQuestion, "\r");
    } else {
      answer(setup, kPlainTextPrompt, "\r");
      std::string linkSaid = "There is a config.json already: " + configPath();
      linkSaid += "\r\nIt is a link to " + target + ". Saving puts a file of its own in place of the link; ";
      linkSaid += target + " stays as it is, with the password it holds.";
      ASSERT_TRUE(setup.waitFor(linkSaid, kQuestionLimit)) << setup.shown();
      answer(setup, "once it is checked? [y/N] ", "y\r");
    }
    answer(setup, kBuiltInPrompt, "\r");
    answer(setup, "User name: ", "jane\r");
    answer(setup, "Password: ", "new-secret\r");
    ASSERT_TRUE(setup.waitFor("Signed in: the portal accepted them.", kCheckLimit)) << setup.shown();
    answer(setup, "stay signed in? [Y/n] ", "n\r");
    if (inStore) {
      ASSERT_TRUE(setup.waitFor("config.json is a link: " + configPath() + "\r\nThe file it points to, " + target +
                                    ", holds a password in the clear.",
                                kQuestionLimit))
          << setup.shown();
      answer(setup, "Remove the link? [Y/n] ", "\r");
    }
    EXPECT_EQ(setup.wait(seconds(30)), 0) << setup.shown();
    EXPECT_NE(setup.shownUnwrapped().find(stays), std::string::npos) << setup.shown();
    // The link's file is as it was; only the link went, or gave way to a file.
    EXPECT_EQ(readWholeFile(target).value(), original);
    const std::filesystem::file_status status = std::filesystem::symlink_status(configPath());
    if (inStore) {
      EXPECT_NE(setup.shownUnwrapped().find("The link config.json is removed."), std::string::npos) << setup.shown();
      EXPECT_FALSE(std::filesystem::exists(status));
    } else {
      EXPECT_TRUE(std::filesystem::is_regular_file(status));
      std::optional<Config> saved = savedConfig();
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->Password, "new-secret");
    }
    // Without every logon the check's window stays; the next case starts afresh.
    ASSERT_FALSE(browserEnvironment().endBrowsers());
  }
}

// The scripted example, twice, then --uninstall: config.json at the
// built-in portal, then the store at another portal with another account,
// while the first setup's watcher runs.
TEST_F(SetupBrowserTest, ASecondSetupHandsOverToOneWatcherOfItsOwnAndUninstallEndsItLeavingNothing) {
  auto first = startPortal();
  ASSERT_TRUE(first);
  auto second = startPortal(18090, "127.0.0.2");
  ASSERT_TRUE(second);
  const std::string secondUrl = "http://127.0.0.2:18090/httpclient.html";
  {
    auto setup = startSetup();
    ASSERT_TRUE(setup);
    answer(*setup, kBuiltInPrompt, "\r");
    answer(*setup, "User name: ", "jane\r");
    answer(*setup, "Password: ", "old-secret\r");
    ASSERT_TRUE(setup->waitFor("Signed in: the portal accepted them.", kCheckLimit)) << setup->shown();
    answer(*setup, "stay signed in? [Y/n] ", "\r");
    EXPECT_EQ(setup->wait(seconds(30)), 0) << setup->shown();
  }
  // The check's sign-in, then the watcher's.
  ASSERT_TRUE(first->waitForLogin(2, seconds(30)));
  ASSERT_EQ(programsRunning().size(), 1U);

  const std::unique_ptr<PrivateSecretService> keyring = startKeyring();
  ASSERT_TRUE(keyring);
  const std::map<std::string, std::string> env = environment(keyring->busAddress());
  auto started = PtyProgram::start(folder_ + "/portal-login", {"--setup"}, env);
  ASSERT_TRUE(started.ok()) << started.error().text();
  PtyProgram& setup = started.value();
  answer(setup, kStoreQuestion, "\r");
  // What the first setup chose is proposed.
  answer(setup, kBuiltInPrompt, "127.0.0.2:18090\r");
  answer(setup, "User name [jane]: ", "joe\r");
  answer(setup, "Password: ", "new-secret\r");
  ASSERT_TRUE(setup.waitFor("Signed in: the portal accepted them.", kCheckLimit)) << setup.shown();
  answer(setup, "stay signed in? [Y/n] ", "\r");
  answer(setup, "Remove it? [Y/n] ", "\r");
  EXPECT_EQ(setup.wait(seconds(60)), 0) << setup.shown();
  EXPECT_TRUE(setup.waitFor("The program that kept you signed in before has ended.", seconds(1))) << setup.shown();
  const std::size_t firstLogins = first->logins().size();

  // One watcher, of the new settings, in one window: the check's gave way to it.
  auto watcherLogin = second->waitForLogin(2, seconds(30));
  ASSERT_TRUE(watcherLogin);
  EXPECT_EQ(watcherLogin->username, "joe");
  EXPECT_EQ(watcherLogin->password, "new-secret");
  EXPECT_EQ(programsRunning().size(), 1U);
  EXPECT_EQ(browserProfiles().size(), 1U) << ::testing::PrintToString(browserProfiles());
  const ProgramOutput status = runProgram(folder_ + "/portal-login", {"--status"}, env);
  EXPECT_EQ(status.exitCode, 0) << status.out << status.err;
  EXPECT_NE(status.out.find(" at " + secondUrl), std::string::npos) << status.out;
  EXPECT_FALSE(std::filesystem::exists(configPath()));
  EXPECT_EQ(readWholeFile(settingsPath().value()).value(),
            encodeSettings({.portal = secondUrl, .storedCredentials = true}));
  EXPECT_EQ(entryCommand(), (std::vector<std::string>{folder_ + "/portal-login", "--stay-signed-in"}));
  // The old ones went nowhere again, the new ones only to the new portal.
  std::this_thread::sleep_for(seconds(3));
  EXPECT_EQ(first->logins().size(), firstLogins);
  for (const PortalLogin& login : second->logins()) EXPECT_EQ(login.password, "new-secret");

  const ProgramOutput uninstall = runProgram(folder_ + "/portal-login", {"--uninstall"}, env);
  EXPECT_EQ(uninstall.exitCode, 0) << uninstall.out << uninstall.err;
  EXPECT_NE(uninstall.out.find("Ended the program that kept you signed in, and closed its browser window."),
            std::string::npos)
      << uninstall.out;
  EXPECT_TRUE(eventually([&] { return programsRunning().empty(); }));
  EXPECT_TRUE(eventually([&] { return browserProfiles().empty(); }));
  EXPECT_EQ(entryCommand(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(settingsPath().value()));
  // Nothing of it is left: a second --uninstall finds nothing, in the store neither.
  const ProgramOutput again = runProgram(folder_ + "/portal-login", {"--uninstall"}, env);
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("There is nothing to remove"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("keeps no user name or password in the system's credential store."), std::string::npos)
      << again.out;
  EXPECT_EQ(second->logins().size(), 2U);
}

}  // namespace
}  // namespace portal
