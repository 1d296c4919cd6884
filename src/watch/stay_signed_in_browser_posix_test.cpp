// The whole program with --stay-signed-in, against the test portal and a
// real Chromium: what it does when the portal answers late, refuses,
// challenges, drops the session, or its browser goes.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "testsupport/http_test_client.h"
#include "testsupport/installed_program.h"
#include "testsupport/portal_server.h"
#include "testsupport/portal_tab.h"
#include "testsupport/run_program.h"

namespace portal {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr const char* kPassword = "s3cret-pass";

class StaySignedInBrowserTest : public InstalledProgramTest {
 protected:
  void SetUp() override {
    InstalledProgramTest::SetUp();
    writeConfig(std::string(R"({"username":"jane","password":")") + kPassword + "\"}");
  }

  std::map<std::string, std::string> environment() const {
    auto env = const_cast<StaySignedInBrowserTest*>(this)->browserEnvironment().environmentFor();
    // The watcher's lock lives here, away from any other run on the machine.
    env["XDG_RUNTIME_DIR"] = folder_;
    return env;
  }

  // Starts the program staying signed in; its lines show in live_ as they
  // come, and its whole output when it ends.
  std::future<ProgramOutput> startWatch(seconds limit = seconds(120)) {
    return std::async(std::launch::async, [this, limit, env = environment()] {
      return runProgram(folder_ + "/portal-login", {"--stay-signed-in"}, env, limit, &live_);
    });
  }

  // A second DevTools client on the portal's tab, acting there as the user.
  std::unique_ptr<PortalTab> userInTab() {
    auto tab = PortalTab::connect(devToolsPort(), kTestPortalUrl);
    EXPECT_TRUE(tab.ok()) << tab.error().text();
    return tab.ok() ? std::move(tab.value()) : nullptr;
  }

  static std::size_t loginsWith(PortalServer& portal, std::string_view password) {
    std::size_t count = 0;
    for (const PortalLogin& login : portal.logins()) count += login.password == password;
    return count;
  }

  bool said(std::string_view line, std::size_t times = 1, milliseconds timeout = seconds(30)) {
    return live_.waitFor(std::string(line).append("\n"), times, timeout);
  }

  std::vector<long> watchers() const { return processesWhoseCommandLineContains(folder_ + "/portal-login"); }

  // Ends a running watch as a service manager would, and collects it.
  ProgramOutput stopWatch(std::future<ProgramOutput>& watch) {
    for (long pid : watchers()) ::kill(static_cast<pid_t>(pid), SIGTERM);
    return watch.get();
  }

  // The messages of the program's lines, each checked for its time stamp,
  // and never one with the password.
  static std::vector<std::string> linesOf(const ProgramOutput& out) {
    EXPECT_EQ(out.err.find(kPassword), std::string::npos) << out.err;
    std::vector<std::string> messages = lineMessages(out.err);
    for (const std::string& message : messages) EXPECT_FALSE(message.starts_with("<no time stamp")) << message;
    return messages;
  }

  static std::unique_ptr<PortalServer> startPortal() {
    auto portal = PortalServer::start(8090);
    EXPECT_TRUE(portal.ok()) << portal.error().text();
    return portal.ok() ? std::move(portal.value()) : nullptr;
  }

  static std::size_t pageLoads(PortalServer& portal) {
    std::size_t loads = 0;
    for (const auto& request : portal.http().requests()) loads += request.path() == "/httpclient.html";
    return loads;
  }

  // The port of the browser's own DevTools endpoint, which it writes into
  // its profile.
  unsigned short devToolsPort() {
    for (const auto& entry : std::filesystem::directory_iterator(browserEnvironment().tempDirectory())) {
      if (!entry.path().filename().string().starts_with("portal-login-profile-")) continue;
      std::ifstream file(entry.path() / "DevToolsActivePort");
      unsigned short port = 0;
      if (file >> port) return port;
    }
    return 0;
  }

  LiveOutput live_;
};

TEST_F(StaySignedInBrowserTest, WaitsForAPortalThatIsNotListeningYetThenSignsIn) {
  auto watch = startWatch();
  // The first attempt fails at once; the portal comes up during the back-off.
  std::this_thread::sleep_for(seconds(3));
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  ASSERT_TRUE(said("signed in"));
  auto login = portal->waitForLogin(seconds(1));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "jane");
  EXPECT_EQ(login->password, kPassword);
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(linesOf(out), (std::vector<std::string>{
                              "portal unreachable: page load error net::ERR_CONNECTION_REFUSED; trying again",
                              "signed in",
                          }));
}

TEST_F(StaySignedInBrowserTest, SignsInAgainInPlaceWhenTheGatewayDropsTheSession) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setKeepAliveInterval(milliseconds(1000));
  // The drop comes after the 3 s the gateway wants between two sign-ins.
  portal->setLiveAnswers({"ack", "ack", "ack", "nack", "ack"});
  auto watch = startWatch();
  ASSERT_TRUE(said("signed in", 2));
  // Current gateways' answer (its own root) is read, and acted on at once.
  auto dropped = portal->waitForKeepAlive(4, seconds(1));
  auto again = portal->waitForLogin(2, seconds(1));
  ASSERT_TRUE(dropped && again);
  EXPECT_LT(again->arrivedAt - dropped->arrivedAt, seconds(2));
  // Later keep-alives are acknowledged: nothing more goes out.
  ASSERT_TRUE(portal->waitForKeepAlive(6, seconds(10)));
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(out.exitCode, 0);
  ASSERT_EQ(portal->logins().size(), 2U);
  for (const PortalLogin& login : portal->logins()) {
    EXPECT_EQ(login.username, "jane");
    EXPECT_EQ(login.password, kPassword);
  }
  // In place: the page was loaded once and never left, so never signed out.
  EXPECT_EQ(pageLoads(*portal), 1U);
  EXPECT_TRUE(portal->logouts().empty());
  EXPECT_EQ(linesOf(out), (std::vector<std::string>{"signed in", "session dropped; signing in again", "signed in"}));
}

TEST_F(StaySignedInBrowserTest, NeverRepeatsRefusedCredentialsUntilTheConfigChanges) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setLoginAnswers({{.status = "LOGIN", .message = "Login failed. Invalid user name/password."}, {}});
  auto watch = startWatch();
  ASSERT_TRUE(said("sign-in refused: Login failed. Invalid user name/password."));
  // Well past the spacing and several looks at config.json: nothing goes out.
  EXPECT_FALSE(portal->waitForLogin(2, seconds(5)));
  writeConfig(R"({"username":"jane","password":"n3w-pass"})");
  ASSERT_TRUE(said("signed in"));
  auto again = portal->waitForLogin(2, seconds(1));
  ASSERT_TRUE(again);
  // Both fields were emptied first: the page had kept what was typed.
  EXPECT_EQ(again->username, "jane");
  EXPECT_EQ(again->password, "n3w-pass");
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(portal->logins().size(), 2U);
  EXPECT_EQ(pageLoads(*portal), 1U);
  EXPECT_EQ(linesOf(out),
            (std::vector<std::string>{"sign-in refused: Login failed. Invalid user name/password.", "signed in"}));
}

TEST_F(StaySignedInBrowserTest, TakesAFailedSignInRequestForALateNetworkAndOpensThePageAgain) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setLoginAnswers({{.delivery = HttpResponse::Delivery::closedConnection}, {}});
  auto watch = startWatch();
  ASSERT_TRUE(said("signed in"));
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(portal->logins().size(), 2U);
  // Not signed in when the request failed, so opening the page again is safe.
  EXPECT_EQ(pageLoads(*portal), 2U);
  EXPECT_EQ(linesOf(out),
            (std::vector<std::string>{"portal unreachable: the sign-in request failed; trying again", "signed in"}));
}

TEST_F(StaySignedInBrowserTest, TakesASignInLeftUnansweredFor30SecondsForALateNetwork) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setLoginAnswers({{.delivery = HttpResponse::Delivery::none}, {}});
  auto watch = startWatch();
  ASSERT_TRUE(said("portal unreachable: no answer to the sign-in within 30 s; trying again", 1, seconds(60)));
  ASSERT_TRUE(said("signed in"));
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(portal->logins().size(), 2U);
  EXPECT_EQ(pageLoads(*portal), 2U);
  EXPECT_EQ(linesOf(out), (std::vector<std::string>{
                              "portal unreachable: no answer to the sign-in within 30 s; trying again",
                              "signed in",
                          }));
}

TEST_F(StaySignedInBrowserTest, LeavesAChallengeToTheUser) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setLoginAnswers({{.status = "CHALLENGE", .message = "Enter the code we sent you.", .state = "s1"}});
  auto watch = startWatch();
  ASSERT_TRUE(said("the portal asks for more in the browser window: Enter the code we sent you."))
      << stopWatch(watch).err;
  EXPECT_FALSE(portal->waitForLogin(2, seconds(5)));
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(linesOf(out),
            (std::vector<std::string>{"the portal asks for more in the browser window: Enter the code we sent you."}));
}

TEST_F(StaySignedInBrowserTest, KeepsToSixSubmissionsAnHourWhenTheGatewayDropsEverySession) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setKeepAliveInterval(milliseconds(200));
  portal->setLiveAnswers({"nack"});
  auto watch = startWatch();
  ASSERT_TRUE(live_.waitFor("6 sign-ins within an hour; the next one waits until ", 1, seconds(90)))
      << stopWatch(watch).err;
  EXPECT_FALSE(portal->waitForLogin(7, seconds(5)));
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(out.exitCode, 0);
  const std::vector<PortalLogin> logins = portal->logins();
  ASSERT_EQ(logins.size(), 6U);
  for (std::size_t i = 1; i < logins.size(); ++i) {
    // Three seconds apart at the program; the network may shift arrivals a little.
    EXPECT_GE(logins[i].arrivedAt - logins[i - 1].arrivedAt, milliseconds(2500)) << i;
  }
  const std::vector<std::string> lines = linesOf(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(),
                               std::regex(R"(6 sign-ins within an hour; the next one waits until \d\d:\d\d:\d\d)")))
      << lines.back();
  // Each of the six sessions was dropped; the last one waits for the budget.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "signed in"), 6);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "session dropped; signing in again"), 6);
}

TEST_F(StaySignedInBrowserTest, EndsWithStatusZeroSoonAfterTheUserClosesTheBrowser) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  auto watch = startWatch();
  ASSERT_TRUE(said("signed in"));
  auto user = userInTab();
  ASSERT_TRUE(user);
  const auto closed = steady_clock::now();
  user->closeBrowser();
  ASSERT_EQ(watch.wait_for(seconds(10)), std::future_status::ready);
  ProgramOutput out = watch.get();
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_LT(out.exitedAt - closed, seconds(3));
  // Its tab goes with it; either is the end.
  const std::vector<std::string> lines = linesOf(out);
  ASSERT_EQ(lines.size(), 2U) << out.err;
  EXPECT_EQ(lines[0], "signed in");
  EXPECT_TRUE(lines[1] == "browser closed" || lines[1] == "the portal's tab was closed") << lines[1];
}

TEST_F(StaySignedInBrowserTest, StartsANewBrowserAndSignsInWhenTheBrowserIsKilled) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  auto watch = startWatch();
  ASSERT_TRUE(said("signed in"));
  // Killed once, with its helpers; the program starts the next one.
  for (long pid : browserEnvironment().browserProcessesAlive()) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(said("signed in", 2)) << stopWatch(watch).err;
  EXPECT_FALSE(browserEnvironment().browserProcessesAlive().empty());
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(loginsWith(*portal, kPassword), 2U);
  EXPECT_EQ(linesOf(out),
            (std::vector<std::string>{"signed in", "the browser ended unexpectedly; starting it again", "signed in"}));
}

TEST_F(StaySignedInBrowserTest, LeavesThePageToAUserWhoSignedOutThere) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setKeepAliveInterval(milliseconds(500));
  auto watch = startWatch();
  ASSERT_TRUE(said("signed in"));
  auto user = userInTab();
  ASSERT_TRUE(user);
  ASSERT_FALSE(user->signOut());
  ASSERT_TRUE(portal->waitForLogout(1, seconds(5)));
  ASSERT_TRUE(
      said("signed out in the browser window; the program signs in again only once you have signed in there "
           "yourself, or when it starts again"))
      << stopWatch(watch).err;
  EXPECT_FALSE(portal->waitForLogin(2, seconds(20)));
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(portal->logins().size(), 1U);
}

TEST_F(StaySignedInBrowserTest, TriesARefusalThatMayPassAgainOnlyAfterALongPause) {
  constexpr const char* kLimit = "Login failed. You have reached the maximum login limit.";
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setLoginAnswers({{.status = "LOGIN", .message = kLimit}});
  auto watch = startWatch();
  ASSERT_TRUE(live_.waitFor(std::string("sign-in refused: ") + kLimit + "; trying again at ", 1, seconds(30)));
  EXPECT_FALSE(portal->waitForLogin(2, seconds(5)));
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(out.exitCode, 0);
  const std::vector<std::string> lines = linesOf(out);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(sign-in refused: .*; trying again at \d\d:\d\d:\d\d)")))
      << lines[0];
}

TEST_F(StaySignedInBrowserTest, AWrongAnswerToAChallengeLeavesConfigJsonUsable) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setKeepAliveInterval(milliseconds(1000));
  portal->setLoginAnswers({{.status = "CHALLENGE", .message = "Enter the code.", .state = "s1"},
                           {.status = "LOGIN", .message = "Wrong code."},
                           {}});
  auto watch = startWatch();
  ASSERT_TRUE(said("the portal asks for more in the browser window: Enter the code."));
  auto user = userInTab();
  ASSERT_TRUE(user);
  ASSERT_FALSE(user->answerChallenge("000000"));
  ASSERT_TRUE(portal->waitForLogin(2, seconds(5)));
  // The gateway then ends what is left of the session.
  portal->setLiveAnswers({"nack", "ack"});
  ASSERT_TRUE(said("signed in")) << stopWatch(watch).err;
  ProgramOutput out = stopWatch(watch);
  const std::vector<PortalLogin> logins = portal->logins();
  ASSERT_EQ(logins.size(), 3U);
  EXPECT_EQ(logins[1].state, "s1");
  EXPECT_EQ(logins[2].password, kPassword);
  EXPECT_EQ(linesOf(out), (std::vector<std::string>{"the portal asks for more in the browser window: Enter the code.",
                                                    "session dropped; signing in again", "signed in"}));
}

TEST_F(StaySignedInBrowserTest, AfterAChallengeTheGatewayEndsItSignsInAfreshWithConfigJsonsPassword) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setKeepAliveInterval(milliseconds(1000));
  portal->setLoginAnswers({{.status = "CHALLENGE", .message = "Enter the code sent to you", .state = "s1"}, {}});
  // The gateway ends the challenge's session; the page keeps the state.
  portal->setLiveAnswers({"ack", "ack", "ack", "nack", "ack"});
  auto watch = startWatch();
  ASSERT_TRUE(said("signed in")) << stopWatch(watch).err;
  ProgramOutput out = stopWatch(watch);
  const std::vector<PortalLogin> logins = portal->logins();
  ASSERT_EQ(logins.size(), 2U);
  // Sent as a fresh sign-in: the gateway would take a password sent with the
  // challenge's state for the challenge's answer.
  EXPECT_EQ(logins[1].state, std::nullopt);
  EXPECT_EQ(logins[1].password, kPassword);
  auto dropped = portal->waitForKeepAlive(4, seconds(1));
  ASSERT_TRUE(dropped);
  EXPECT_LT(logins[1].arrivedAt - dropped->arrivedAt, seconds(5));
  // The page was loaded afresh, and unloading it signed nobody out.
  EXPECT_EQ(pageLoads(*portal), 2U);
  EXPECT_TRUE(portal->logouts().empty());
  EXPECT_EQ(linesOf(out),
            (std::vector<std::string>{"the portal asks for more in the browser window: Enter the code sent to you",
                                      "session dropped; signing in again", "signed in"}));
}

TEST_F(StaySignedInBrowserTest, TakesAnErrorPageForNoAnswerAndSignsInWhenTheGatewayAnswers) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setLoginAnswers({{.httpStatus = 503}, {}});
  auto watch = startWatch();
  ASSERT_TRUE(said("signed in")) << stopWatch(watch).err;
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(portal->logins().size(), 2U);
  EXPECT_EQ(linesOf(out), (std::vector<std::string>{
                              "portal unreachable: the answer to the sign-in was not the gateway's; trying again",
                              "signed in",
                          }));
}

TEST_F(StaySignedInBrowserTest, CountsOnlyAnsweredSignInsTowardsTheHoursBudget) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  std::vector<LoginAnswer> answers(18, LoginAnswer{.delivery = HttpResponse::Delivery::closedConnection});
  answers.emplace_back();
  portal->setLoginAnswers(answers);
  const auto started = steady_clock::now();
  auto watch = startWatch(seconds(300));
  ASSERT_TRUE(said("signed in", 1, seconds(200))) << stopWatch(watch).err;
  EXPECT_LT(steady_clock::now() - started, std::chrono::minutes(3));
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(portal->logins().size(), 19U);
  EXPECT_EQ(linesOf(out),
            (std::vector<std::string>{"portal unreachable: the sign-in request failed; trying again", "signed in"}));
}

TEST_F(StaySignedInBrowserTest, NeverSendsRefusedCredentialsAfterTheUserSignedInByHand) {
  constexpr const char* kRight = "r1ght-pass";
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  portal->setKeepAliveInterval(milliseconds(1000));
  portal->setLoginAnswers({{.status = "LOGIN", .message = "Login failed. Invalid user name/password."}, {}});
  auto watch = startWatch();
  ASSERT_TRUE(said("sign-in refused: Login failed. Invalid user name/password."));
  auto user = userInTab();
  ASSERT_TRUE(user);
  ASSERT_TRUE(user->evaluate("document.getElementById('username').value = ''; "
                             "document.getElementById('password').value = '';")
                  .ok());
  ASSERT_FALSE(user->signIn("jane", kRight));
  ASSERT_TRUE(said("signed in")) << stopWatch(watch).err;
  portal->setLiveAnswers({"nack", "ack"});
  ASSERT_TRUE(
      said("session dropped; config.json still holds the credentials the gateway refused, so the program "
           "waits until they change"))
      << stopWatch(watch).err;
  EXPECT_FALSE(portal->waitForLogin(3, seconds(5)));
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(loginsWith(*portal, kPassword), 1U);
  EXPECT_EQ(loginsWith(*portal, kRight), 1U);
}

TEST_F(StaySignedInBrowserTest, EndsWithStatusZeroWhenItsTabIsClosedWhileTheBrowserStays) {
  namespace http = boost::beast::http;
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  auto watch = startWatch();
  ASSERT_TRUE(said("signed in"));
  const unsigned short port = devToolsPort();
  ASSERT_NE(port, 0);
  // Another tab keeps the browser open once the portal's tab is closed.
  HttpTestClient browser(port);
  ASSERT_EQ(browser.send(http::verb::put, "/json/new?about:blank").result_int(), 200);
  std::string portalTab;
  const boost::json::value targets = boost::json::parse(browser.send(http::verb::get, "/json/list").body());
  for (const auto& target : targets.as_array()) {
    if (target.at("url").as_string() == kTestPortalUrl) portalTab = target.at("id").as_string().c_str();
  }
  ASSERT_FALSE(portalTab.empty());
  const auto closed = steady_clock::now();
  ASSERT_EQ(browser.send(http::verb::get, "/json/close/" + portalTab).result_int(), 200);
  ASSERT_EQ(watch.wait_for(seconds(10)), std::future_status::ready);
  ProgramOutput out = watch.get();
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_LT(out.exitedAt - closed, seconds(3));
  EXPECT_EQ(linesOf(out), (std::vector<std::string>{"signed in", "the portal's tab was closed"}));
  EXPECT_FALSE(browserEnvironment().browserProcessesAlive().empty());
}

TEST_F(StaySignedInBrowserTest, ASecondRunWhileOneWatchesSaysSoAndStartsNothing) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  auto watch = startWatch();
  ASSERT_TRUE(said("signed in"));
  const std::size_t browsers = browserEnvironment().browserProcessesAlive().size();
  ProgramOutput second = runProgram(folder_ + "/portal-login", {"--stay-signed-in"}, environment(), seconds(30));
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, "");
  // The running watcher's own line follows, in its words.
  const std::vector<std::string> lines = linesOf(second);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].rfind("another run is already keeping this user signed in; it says: Signed in as ", 0), 0U)
      << lines[0];
  EXPECT_EQ(browserEnvironment().browserProcessesAlive().size(), browsers);
  ProgramOutput out = stopWatch(watch);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(portal->logins().size(), 1U);
}

}  // namespace
}  // namespace portal
