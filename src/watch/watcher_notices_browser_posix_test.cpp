// The whole program with --stay-signed-in, against the test portal, a real
// Chromium and a private session bus: the desktop notifications it sends
// through its troubles and their ends, and that it watches as before where
// no notification service runs.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/installed_program.h"
#include "testsupport/notification_server.h"
#include "testsupport/portal_server.h"
#include "testsupport/run_program.h"
#include "testsupport/secret_service.h"

namespace portal {
namespace {

using Notification = RecordingNotificationServer::Notification;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kWrong = "Login failed. Invalid user name/password.";

// A terminal in the place of the desktop's, which writes down the
// arguments it was started with, one a line.
constexpr const char* kTerminal =
    "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.part\" && mv \"$0.args.part\" \"$0.args\"\n";

class WatcherNoticesBrowserTest : public InstalledProgramTest {
 protected:
  void SetUp() override {
    InstalledProgramTest::SetUp();
    if (IsSkipped()) return;
    writeConfig(R"({"username":"jane","password":"wrong-pass"})");
    Result<std::unique_ptr<PrivateSecretService>> bus =
        PrivateSecretService::start(PrivateSecretService::Keyring::none);
    ASSERT_TRUE(bus.ok()) << bus.error().text();
    bus_ = std::move(bus.value());
    std::filesystem::create_directory(folder_ + "/terminal");
    std::ofstream(terminal(), std::ios::binary) << kTerminal;
    std::filesystem::permissions(terminal(), std::filesystem::perms::owner_all);
  }

  // A watch a failed check left running ends before its browser.
  void TearDown() override {
    if (watch_.valid()) stopWatch();
    InstalledProgramTest::TearDown();
  }

  std::string terminal() const { return folder_ + "/terminal/x-terminal-emulator"; }

  RecordingNotificationServer& startServer() {
    Result<std::unique_ptr<RecordingNotificationServer>> server =
        RecordingNotificationServer::start(bus_->busAddress(), {"body", "actions"});
    EXPECT_TRUE(server.ok()) << server.error().text();
    if (server.ok()) server_ = std::move(server.value());
    return *server_;
  }

  void startWatch() {
    std::map<std::string, std::string> env = browserEnvironment().environmentFor();
    env["XDG_RUNTIME_DIR"] = folder_;
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_->busAddress();
    env["PATH"] = folder_ + "/terminal:" + env["PATH"];
    watch_ = std::async(std::launch::async, [this, env] {
      return runProgram(folder_ + "/portal-login", {"--stay-signed-in"}, env, seconds(120), &live_);
    });
  }

  ProgramOutput stopWatch() {
    for (long pid : processesWhoseCommandLineContains(folder_ + "/portal-login")) {
      ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    return watch_.get();
  }

  bool said(std::string_view line) { return live_.waitFor(std::string(line).append("\n"), 1, seconds(30)); }

  // The notifications so far, once there are `count`, or after 5 s.
  std::vector<Notification> notifications(std::size_t count) const {
    const auto until = std::chrono::steady_clock::now() + seconds(5);
    while (server_->notifications().size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    return server_->notifications();
  }

  // A refusal of the password, then the password corrected in config.json.
  void refuseThenCorrect(PortalServer& portal) {
    portal.setLoginAnswers({{.status = "LOGIN", .message = kWrong}, {}});
    ASSERT_TRUE(said(std::string("sign-in refused: ") + kWrong));
    if (server_) {
      ASSERT_EQ(notifications(1).size(), 1U);
    }
    writeConfig(R"({"username":"jane","password":"right-pass"})");
    ASSERT_TRUE(said("signed in"));
  }

  std::unique_ptr<PrivateSecretService> bus_;
  std::unique_ptr<RecordingNotificationServer> server_;
  LiveOutput live_;
  std::future<ProgramOutput> watch_;
};

std::unique_ptr<PortalServer> startPortal() {
  auto portal = PortalServer::start(8090);
  EXPECT_TRUE(portal.ok()) << portal.error().text();
  if (!portal.ok()) return nullptr;
  portal.value()->setKeepAliveInterval(milliseconds(500));
  return std::move(portal.value());
}

TEST_F(WatcherNoticesBrowserTest, AWrongPasswordIsNotifiedWithSetupAndItsCorrectionAsSignedInAgain) {
  RecordingNotificationServer& server = startServer();
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  startWatch();
  ASSERT_NO_FATAL_FAILURE(refuseThenCorrect(*portal));
  // Keep-alives, each answered: nothing more is notified.
  ASSERT_TRUE(portal->waitForKeepAlive(4, seconds(10)));
  const std::vector<Notification> received = notifications(2);
  // The user chooses Set up again on the refusal.
  ASSERT_FALSE(received.empty());
  ASSERT_FALSE(server.invokeAction(received[0].id, "setup"));
  // Setup in a terminal window of its own, this program started directly.
  const auto until = std::chrono::steady_clock::now() + seconds(10);
  while (!std::filesystem::exists(terminal() + ".args") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  ProgramOutput out = stopWatch();
  std::stringstream args;
  args << std::ifstream(terminal() + ".args").rdbuf();
  EXPECT_EQ(args.str(), "-e\n" + folder_ + "/portal-login\n--setup\n");

  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(received[0].appName, "portal-login");
  EXPECT_EQ(received[0].summary, "Sign-in refused: wrong user name or password");
  EXPECT_EQ(received[0].body, std::string("The portal said \"") + kWrong +
                                  "\" Correct them in config.json, or run portal-login --setup to type them again.");
  EXPECT_EQ(received[0].actions, (std::vector<std::string>{"setup", "Set up again"}));
  EXPECT_EQ(received[1].summary, "Signed in again");
  EXPECT_EQ(received[1].body, "Signed in as jane at http://127.0.0.1:8090/httpclient.html.");
  EXPECT_TRUE(received[1].actions.empty());
  // In the refusal's place.
  EXPECT_EQ(received[1].replacesId, received[0].id);
  EXPECT_EQ(server.notifications().size(), 2U);

  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(lineMessages(out.err), (std::vector<std::string>{std::string("sign-in refused: ") + kWrong, "signed in"}));
}

TEST_F(WatcherNoticesBrowserTest, ARefusalForTheMostSessionsIsNotifiedWithWhenItTriesAgain) {
  constexpr const char* kLimit = "Login failed. You have reached the maximum login limit.";
  startServer();
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setLoginAnswers({{.status = "LOGIN", .message = kLimit}});
  startWatch();
  ASSERT_TRUE(live_.waitFor(std::string("sign-in refused: ") + kLimit + "; trying again at ", 1, seconds(30)));
  const std::vector<Notification> received = notifications(1);
  ProgramOutput out = stopWatch();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].summary, "Sign-in refused");
  EXPECT_TRUE(
      std::regex_match(received[0].body, std::regex(R"(The portal said ".*limit\." It tries again at \d\d:\d\d\.)")))
      << received[0].body;
  EXPECT_TRUE(received[0].actions.empty());
  EXPECT_EQ(out.exitCode, 0);
}

TEST_F(WatcherNoticesBrowserTest, CredentialsThatCannotBeReadAreNotifiedAndTheirRepairAsSignedInAgain) {
  startServer();
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setLoginAnswers({{.status = "LOGIN", .message = kWrong}, {}});
  startWatch();
  ASSERT_TRUE(said(std::string("sign-in refused: ") + kWrong));
  ASSERT_EQ(notifications(1).size(), 1U);
  writeConfig(R"({"username":"jane","password":)");
  ASSERT_EQ(notifications(2).size(), 2U);
  writeConfig(R"({"username":"jane","password":"right-pass"})");
  ASSERT_TRUE(said("signed in"));
  const std::vector<Notification> received = notifications(3);
  stopWatch();
  ASSERT_EQ(received.size(), 3U);
  EXPECT_EQ(received[1].summary, "The credentials cannot be read");
  EXPECT_TRUE(received[1].body.starts_with("config.json cannot be read: ")) << received[1].body;
  EXPECT_TRUE(received[1].body.ends_with(". Correct it, or run portal-login --setup to type the credentials again."))
      << received[1].body;
  EXPECT_EQ(received[1].actions, (std::vector<std::string>{"setup", "Set up again"}));
  EXPECT_EQ(received[2].summary, "Signed in again");
}

TEST_F(WatcherNoticesBrowserTest, WithNoNotificationServiceOnTheBusItWatchesAsBefore) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  startWatch();
  ASSERT_NO_FATAL_FAILURE(refuseThenCorrect(*portal));
  ASSERT_TRUE(portal->waitForKeepAlive(2, seconds(10)));
  ProgramOutput out = stopWatch();
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(lineMessages(out.err), (std::vector<std::string>{std::string("sign-in refused: ") + kWrong, "signed in"}));
  EXPECT_EQ(portal->logins().size(), 2U);
}

}  // namespace
}  // namespace portal
