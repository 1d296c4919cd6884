// The whole program going by what setup chose, against the test portal on
// an address other than the built-in one, a real Chromium and a private
// Secret Service: a run signs in where the settings file and the options
// say, and the watcher it starts is within reach of --status and --stop.
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "settings/settings.h"
#include "testsupport/installed_program.h"
#include "testsupport/portal_server.h"
#include "testsupport/run_program.h"
#include "testsupport/secret_service.h"

namespace portal {
namespace {

using std::chrono::seconds;

constexpr const char* kPortal = "http://127.0.0.2:18090/httpclient.html";
// Nothing listens there: a run that went there would fail.
constexpr const char* kNowhere = "http://127.0.0.3:18090/httpclient.html";
constexpr const char* kNoneRuns =
    "Nothing keeps you signed in on this machine now: no portal-login --stay-signed-in runs for you. To start one, "
    "run: portal-login --stay-signed-in\n";

class SettingsBrowserTest : public InstalledProgramTest {
 protected:
  void SetUp() override {
    // Started before the browser environment, whose teardown ends every
    // process that names its folder: the service's folder must lie outside.
    Result<PrivateSecretService*> service = sharedSecretService();
    ASSERT_TRUE(service.ok()) << service.error().text();
    service_ = service.value();
    InstalledProgramTest::SetUp();
    if (IsSkipped()) return;
    // The browser environment's XDG_CONFIG_HOME is this process's too: the
    // settings saved here are the ones the program reads.
    writeConfig(R"({"username":"jane","password":"secret"})");
    const Error stored = storeCredentials(kPortal, {"ann", "kept"});
    ASSERT_FALSE(stored) << stored.text();
    auto portal = PortalServer::start(18090, {}, demoPortalPagePath(), "127.0.0.2");
    ASSERT_TRUE(portal.ok()) << portal.error().text();
    portal_ = std::move(portal.value());
  }

  void TearDown() override {
    // The service outlives the test: what one test kept must not reach the next.
    if (service_ != nullptr) {
      EXPECT_TRUE(removeStoredCredentials(kPortal).ok());
    }
    InstalledProgramTest::TearDown();
  }

  std::map<std::string, std::string> environment() {
    auto env = browserEnvironment().environmentFor();
    // The watcher's lock and channel live here, away from any other run on
    // the machine.
    env["XDG_RUNTIME_DIR"] = folder_;
    env["DBUS_SESSION_BUS_ADDRESS"] = service_->busAddress();
    return env;
  }

  ProgramOutput run(const std::vector<std::string>& args) {
    return runProgram(folder_ + "/portal-login", args, environment(), seconds(60));
  }

  PrivateSecretService* service_ = nullptr;
  std::unique_ptr<PortalServer> portal_;
};

TEST_F(SettingsBrowserTest, ARunSignsInWhereTheSettingsSayUnlessItsOptionsSayOtherwise) {
  const struct {
    const char* what;
    const char* portal;
    bool storedCredentials;
    std::vector<std::string> args;
    const char* username;
    const char* password;
  } cases[] = {
      {"the settings' portal and config.json", kPortal, false, {}, "jane", "secret"},
      {"the settings' portal and the store", kPortal, true, {}, "ann", "kept"},
      {"--portal over the settings' portal", kNowhere, true, {"--portal", "127.0.0.2:18090"}, "ann", "kept"},
      {"--stored-credentials over config.json", kPortal, false, {"--stored-credentials"}, "ann", "kept"},
      {"--config-json over the store", kPortal, true, {"--config-json"}, "jane", "secret"},
  };
  std::size_t logins = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Error saved = saveSettings({c.portal, c.storedCredentials});
    ASSERT_FALSE(saved) << saved.text();
    ProgramOutput out = run(c.args);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.err, "");
    auto login = portal_->waitForLogin(++logins, seconds(10));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->username, c.username);
    EXPECT_EQ(login->password, c.password);
  }
}

TEST_F(SettingsBrowserTest, TheWatcherOfTheSettingsIsWithinReachOfStatusAndStop) {
  // After a setup that kept them in the store, the logon entry's command
  // alone watches its portal with them.
  const Error saved = saveSettings({kPortal, true});
  ASSERT_FALSE(saved) << saved.text();
  LiveOutput live;
  auto watch = std::async(std::launch::async, [this, &live, env = environment()] {
    return runProgram(folder_ + "/portal-login", {"--stay-signed-in"}, env, seconds(120), &live);
  });
  ASSERT_TRUE(live.waitFor("signed in\n", 1, seconds(30)));
  auto login = portal_->waitForLogin(seconds(1));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->password, "kept");

  ProgramOutput status = run({"--status"});
  EXPECT_EQ(status.exitCode, 0);
  EXPECT_EQ(status.err, "");
  EXPECT_TRUE(
      std::regex_match(status.out, std::regex(R"(Signed in as ann at http://127\.0\.0\.2:18090/httpclient\.html)"
                                              R"( since \d\d:\d\d\.\n)")))
      << status.out;

  // A second watcher leaves the first alone and says what it is doing.
  ProgramOutput second = run({"--stay-signed-in"});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(lineMessages(second.err), std::vector<std::string>{"another run is already keeping this user signed in; "
                                                               "it says: " +
                                                               status.out.substr(0, status.out.size() - 1)});
  EXPECT_EQ(portal_->logins().size(), 1U);

  ProgramOutput stop = run({"--stop"});
  EXPECT_EQ(stop.exitCode, 0);
  EXPECT_EQ(stop.err, "");
  EXPECT_EQ(
      stop.out,
      "Stopped: the portal-login --stay-signed-in that kept you signed in closed its browser window and ended.\n");
  ASSERT_EQ(watch.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(watch.get().exitCode, 0);
  EXPECT_TRUE(browserEnvironment().browserProcessesAlive().empty());

  // Its lock is free: none runs.
  ProgramOutput after = run({"--status"});
  EXPECT_EQ(after.exitCode, 1);
  EXPECT_EQ(after.out, kNoneRuns);
}

}  // namespace
}  // namespace portal
