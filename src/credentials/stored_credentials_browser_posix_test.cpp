// The credentials kept in the system's credential store, end to end: setup
// on a terminal keeps them there, the program signs in with them (once, and
// staying signed in while they change), and --uninstall removes them;
// against the test portal, a real Chromium and a private Secret Service.
#include <csignal>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "platform/file.h"
#include "platform/logon_entry.h"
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
constexpr const char* kPassword = "Qx7vRk2m\"b\\s'e\xF0\x9F\x98\x80\xE2\x82\xAC&=%+";
// Its start, which every encoding of it (JSON's, a form's) keeps as it is.
constexpr const char* kPasswordStart = "Qx7vRk2m";
constexpr const char* kStoreQuestion =
    "Keep the user name and password in the system's credential store, rather than in config.json? [Y/n] ";
constexpr const char* kBuiltInPrompt = "Portal [http://127.0.0.1:8090/httpclient.html]: ";
constexpr const char* kWrongCredentials = "Login failed. Invalid user name/password.";
constexpr seconds kQuestionLimit{30};
constexpr seconds kCheckLimit{60};

const std::regex kFatalLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d FATAL: (.*)\n)");

class StoredCredentialsBrowserTest : public InstalledProgramTest {
 protected:
  void SetUp() override {
    // Started before the browser environment, whose teardown ends every
    // process that names its folder: the service's folder must lie outside.
    Result<PrivateSecretService*> service = sharedSecretService();
    ASSERT_TRUE(service.ok()) << service.error().text();
    service_ = service.value();
    InstalledProgramTest::SetUp();
    forgetTestPortal();
  }

  void TearDown() override {
    // The watcher that setup leaves running lives outside the browser
    // environment's folder.
    if (!folder_.empty()) {
      for (long pid : programsRunning()) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    if (service_ != nullptr) forgetTestPortal();
    InstalledProgramTest::TearDown();
  }

  // The service outlives the test: what one test kept must not reach the next.
  static void forgetTestPortal() {
    const Result<bool> removed = removeStoredCredentials(kTestPortalUrl);
    EXPECT_TRUE(removed.ok()) << removed.error().text();
  }

  std::map<std::string, std::string> environment(const std::string& busAddress) {
    auto env = browserEnvironment().environmentFor();
    // The watcher's lock lives here, away from any other run on the machine.
    env["XDG_RUNTIME_DIR"] = folder_;
    env["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
    return env;
  }
  std::map<std::string, std::string> environment() { return environment(service_->busAddress()); }

  std::vector<long> programsRunning() const { return processesWhoseCommandLineContains(folder_ + "/portal-login"); }

  // Ends every run of the program by process id, and waits until they are gone.
  void endPrograms() {
    for (long pid : programsRunning()) ::kill(static_cast<pid_t>(pid), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (!programsRunning().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(programsRunning().empty());
  }

  static std::optional<StoredCredentials> stored() {
    Result<std::optional<StoredCredentials>> read = readStoredCredentials(kTestPortalUrl);
    EXPECT_TRUE(read.ok()) << read.error().text();
    return read.ok() ? read.value() : std::nullopt;
  }

  static void store(const StoredCredentials& credentials) {
    const Error failed = storeCredentials(kTestPortalUrl, credentials);
    ASSERT_FALSE(failed) << failed.text();
  }

  static std::unique_ptr<PortalServer> startPortal() {
    auto portal = PortalServer::start(8090);
    EXPECT_TRUE(portal.ok()) << portal.error().text();
    return portal.ok() ? std::move(portal.value()) : nullptr;
  }

  // Waits for `prompt` and types `keys` (Enter included).
  static void answer(PtyProgram& setup, std::string_view prompt, std::string_view keys) {
    ASSERT_TRUE(setup.waitFor(prompt, kQuestionLimit)) << "no " << prompt << " in:\n" << setup.shown();
    ASSERT_FALSE(setup.type(keys));
  }

  static std::optional<std::vector<std::string>> entryCommand() {
    auto command = logonEntryCommand();
    EXPECT_TRUE(command.ok()) << command.error().text();
    return command.ok() ? command.value() : std::nullopt;
  }

  // Every file under `folder` whose bytes hold `text`.
  static std::vector<std::string> filesHolding(const std::string& folder, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      Result<std::string> bytes = readWholeFile(entry.path().string());
      if (bytes.ok() && bytes.value().find(text) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }

  static std::size_t loginsWith(const PortalServer& portal, std::string_view password) {
    std::size_t count = 0;
    for (const PortalLogin& login : portal.logins()) count += login.password == password;
    return count;
  }

  // The text after "FATAL: " when `output` is exactly one fatal line.
  static std::string fatalText(const std::string& output) {
    std::smatch m;
    if (!std::regex_match(output, m, kFatalLine)) return "<not one fatal line: " + output + ">";
    return m[1];
  }

  PrivateSecretService* service_ = nullptr;
};

TEST_F(StoredCredentialsBrowserTest, SetupKeepsThemInTheStoreOnlyARunSignsInWithThemAndUninstallRemovesThem) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  auto started = PtyProgram::start(folder_ + "/portal-login", {"--setup"}, environment());
  ASSERT_TRUE(started.ok()) << started.error().text();
  PtyProgram& setup = started.value();
  answer(setup, kStoreQuestion, "\r");
  answer(setup, kBuiltInPrompt, "\r");
  answer(setup, "User name: ", "jane\r");
  answer(setup, "Password: ", std::string(kPassword) + "\r");
  ASSERT_TRUE(setup.waitFor("Signed in: the portal accepted them.", kCheckLimit)) << setup.shown();
  answer(setup, "stay signed in? [Y/n] ", "\r");
  EXPECT_EQ(setup.wait(seconds(30)), 0) << setup.shown();
  EXPECT_EQ(setup.shown().find(kPasswordStart), std::string::npos) << "the password was shown";
  EXPECT_NE(setup.shownUnwrapped().find("Your user name and password are kept in " +
                                        storedCredentialsLocation(kTestPortalUrl) + "."),
            std::string::npos)
      << setup.shown();

  EXPECT_FALSE(std::filesystem::exists(folder_ + "/config.json"));
  std::optional<StoredCredentials> kept = stored();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->username, "jane");
  EXPECT_EQ(kept->password, kPassword);
  // Setup's settings say where they are kept: the entry needs no more.
  EXPECT_EQ(entryCommand(), (std::vector<std::string>{folder_ + "/portal-login", "--stay-signed-in"}));
  Result<std::string> entry = readWholeFile(logonEntryLocation());
  ASSERT_TRUE(entry.ok()) << entry.error().text();
  EXPECT_EQ(entry.value().find(kPasswordStart), std::string::npos) << entry.value();

  // The watcher that setup left reads them from the store as well.
  auto watcherLogin = portal->waitForLogin(2, seconds(30));
  ASSERT_TRUE(watcherLogin);
  EXPECT_EQ(watcherLogin->password, kPassword);
  endPrograms();
  // Nothing it wrote (its log included) holds the password.
  EXPECT_EQ(filesHolding(folder_, kPasswordStart), std::vector<std::string>{});

  // A run with no option reads them from the store too.
  ProgramOutput once = runProgram(folder_ + "/portal-login", {}, environment());
  EXPECT_EQ(once.exitCode, 0) << once.err;
  EXPECT_EQ(once.err, "");
  auto login = portal->waitForLogin(3, seconds(10));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "jane");
  EXPECT_EQ(login->password, kPassword);
  EXPECT_EQ(portal->logins().size(), 3U);

  ProgramOutput uninstall = runProgram(folder_ + "/portal-login", {"--uninstall"}, environment());
  EXPECT_EQ(uninstall.exitCode, 0) << uninstall.out << uninstall.err;
  EXPECT_NE(uninstall.out.find("Removed the user name and password kept in the system's credential store.\n"),
            std::string::npos)
      << uninstall.out;
  EXPECT_FALSE(stored());
  EXPECT_EQ(entryCommand(), std::nullopt);
}

TEST_F(StoredCredentialsBrowserTest, StayingSignedInSendsRefusedOnesOnceAndSignsInWhenTheStoredPasswordChanges) {
  store({"jane", "old-pass"});
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setLoginAnswers({{.status = "LOGIN", .message = kWrongCredentials}, {}});
  LiveOutput live;
  auto watch = std::async(std::launch::async, [this, &live, env = environment()] {
    return runProgram(folder_ + "/portal-login", {"--stay-signed-in", "--stored-credentials"}, env, seconds(60), &live);
  });
  ASSERT_TRUE(live.waitFor("sign-in refused: " + std::string(kWrongCredentials) + "\n", 1, seconds(30)));
  // Past a look at the store: the same ones are not sent again.
  EXPECT_FALSE(portal->waitForLogin(2, seconds(6)));
  store({"jane", "new-pass"});
  // The next look comes within 5 s; the gateway's spacing has passed.
  EXPECT_TRUE(live.waitFor("signed in\n", 1, seconds(30)));
  auto again = portal->waitForLogin(2, seconds(1));
  endPrograms();
  const ProgramOutput out = watch.get();
  EXPECT_EQ(out.exitCode, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->username, "jane");
  EXPECT_EQ(again->password, "new-pass");
  EXPECT_EQ(loginsWith(*portal, "old-pass"), 1U);
  EXPECT_EQ(portal->logins().size(), 2U);
  EXPECT_EQ(out.err.find("old-pass"), std::string::npos) << out.err;
}

TEST_F(StoredCredentialsBrowserTest, WithoutUsableStoredCredentialsEndsBeforeAnyBrowserStarts) {
  const struct {
    const char* what;
    std::string busAddress;
    std::string fatal;
  } cases[] = {
      {"no Secret Service", kNoSessionBus,
       "the system's credential store cannot be used: no keyring service (Secret Service) is running in this "
       "session"},
      {"nothing stored", service_->busAddress(),
       "no stored credentials for http://127.0.0.1:8090/httpclient.html; run portal-login --setup"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--stored-credentials"},
          std::vector<std::string>{"--stay-signed-in", "--stored-credentials"}}) {
      SCOPED_TRACE(std::string(c.what) + " with " + args.front());
      ProgramOutput out = runProgram(folder_ + "/portal-login", args, environment(c.busAddress), seconds(30));
      EXPECT_EQ(out.exitCode, 1);
      EXPECT_EQ(fatalText(out.err), c.fatal);
      EXPECT_EQ(out.out, "");
      EXPECT_TRUE(browserEnvironment().browserProcessesAlive().empty());
      EXPECT_FALSE(browserEnvironment().profileDirectoryExists());
      ASSERT_FALSE(browserEnvironment().endBrowsers());
    }
  }
}

}  // namespace
}  // namespace portal
