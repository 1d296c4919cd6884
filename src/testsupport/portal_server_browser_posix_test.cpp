// The demo portal's page against a real Chromium: its states and the
// requests it makes, as the gateway's own page has them. The page is
// opened through the program's own session; the tests act in it through a
// second DevTools client, as its user would.
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "browser/input.h"
#include "browser/navigation.h"
#include "browser/query.h"
#include "browser/session.h"
#include "testsupport/browser_environment.h"
#include "testsupport/browser_faults.h"
#include "testsupport/browser_session.h"
#include "testsupport/portal_server.h"
#include "testsupport/portal_tab.h"

namespace portal {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

constexpr auto kKeepAliveInterval = 200ms;
// Long enough for several keep-alives to go out if the page sent them.
constexpr auto kSeveralIntervals = 1500ms;

const std::string kRefusal = "Login failed. Invalid user name/password. Please contact the administrator.";

class PortalPageBrowserTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startPortal("127.0.0.1"));
    browser_.emplace();
    session_ = browser_->session();
  }

  void startPortal(const std::string& address) {
    portal_.reset();
    auto started = PortalServer::start(0, {}, demoPortalPagePath(), address);
    ASSERT_TRUE(started.ok()) << started.error().text();
    portal_ = std::move(started).value();
    portal_->setKeepAliveInterval(kKeepAliveInterval);
  }

  Error openPortal() {
    return runSteps(session_, {openPage(portal_->pageUrl()), awaitVisible("#username"), awaitPresented()});
  }

  // Opens the portal's page and connects tab_ to it.
  void openPortalTab() {
    ASSERT_FALSE(openPortal());
    auto port = waitForDevToolsPort(browserEnvironment(), 30s);
    ASSERT_TRUE(port);
    auto tab = PortalTab::connect(*port, portal_->pageUrl());
    ASSERT_TRUE(tab.ok()) << tab.error().text();
    tab_ = std::move(tab).value();
  }

  std::string evaluate(const std::string& expression) {
    auto value = tab_->evaluate(expression);
    if (!value.ok()) return "error: " + value.error().text();
    return value.value().is_string() ? std::string(value.value().get_string()) : json::serialize(value.value());
  }

  // Expects the page to show `want` within 30 seconds.
  void expectState(const PortalPageState& want) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    auto state = tab_->state();
    while ((!state.ok() || state.value() != want) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
      state = tab_->state();
    }
    ASSERT_TRUE(state.ok()) << state.error().text();
    EXPECT_EQ(state.value(), want);
  }

  // Compares the path without its query, so "/live" also finds "/live?mode=192&...".
  std::vector<HttpRequestRecord> requestsTo(const std::string& path) const {
    std::vector<HttpRequestRecord> found;
    for (const auto& request : portal_->http().requests()) {
      if (request.path() == path) found.push_back(request);
    }
    return found;
  }

  // Whether `count` requests to `path` arrived, within 30 seconds.
  bool waitForRequests(const std::string& path, std::size_t count) const {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (requestsTo(path).size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::unique_ptr<PortalServer> portal_;
  std::optional<VisibleBrowserSession> browser_;
  Context session_ = Context::background();
  std::unique_ptr<PortalTab> tab_;
};

// Served on another loopback address than the program's portal, as tests of
// a tab that shows something else do.
TEST_F(PortalPageBrowserTest, SignsInKeepsTheSessionAliveAndSignsOut) {
  ASSERT_NO_FATAL_FAILURE(startPortal("127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(openPortalTab());
  ASSERT_FALSE(tab_->signIn("O'Brien", "pw 1"));

  auto login = portal_->waitForLogin(30s);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "O'Brien");
  EXPECT_EQ(login->password, "pw 1");
  EXPECT_FALSE(login->state);
  ASSERT_EQ(requestsTo("/login.xml").size(), 1u);
  EXPECT_TRUE(std::regex_match(requestsTo("/login.xml")[0].body,
                               std::regex(R"(mode=191&username=O''Brien&password=pw%201&a=\d{13}&producttype=0)")))
      << requestsTo("/login.xml")[0].body;

  expectState({"loggedin", "signed in", "", "", "O'Brien", "pw 1"});
  EXPECT_EQ(evaluate("document.title + ' / ' + document.getElementById('signin-caption').textContent"),
            "You are signed in as O'Brien / You are signed in as O'Brien");
  EXPECT_EQ(evaluate("document.getElementById('keepalive-notice').innerText"),
            "Do not close this page\nIf you do, you will be signed out");

  // A second keep-alive shows that an "ack" sets the timer again. The user
  // name goes lower-cased, its "'" as it is.
  auto keepAlive = portal_->waitForKeepAlive(2, 30s);
  ASSERT_TRUE(keepAlive);
  EXPECT_EQ(keepAlive->username, "o'brien");
  EXPECT_GT(keepAlive->arrivedAt, portal_->keepAlives()[0].arrivedAt);
  EXPECT_TRUE(std::regex_match(requestsTo("/live")[0].target,
                               std::regex(R"(/live\?mode=192&username=o%27brien&a=\d{13}&producttype=0)")))
      << requestsTo("/live")[0].target;

  ASSERT_FALSE(tab_->signOut());
  auto logout = portal_->waitForLogout(1, 30s);
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->username, "O'Brien");
  EXPECT_TRUE(std::regex_match(requestsTo("/logout.xml")[0].body,
                               std::regex(R"(mode=193&username=O''Brien&a=\d{13}&producttype=0)")))
      << requestsTo("/logout.xml")[0].body;
  expectState({"loggedout", "fields", "green", "You have signed out.", "O'Brien", ""});
  EXPECT_EQ(evaluate("document.title"), "Network access - sign in");

  // Signed in again, reloading the page signs out with a beacon, which
  // leaves out the product type.
  ASSERT_FALSE(tab_->signIn("", "pw 2"));
  ASSERT_TRUE(portal_->waitForLogin(2, 30s));
  expectState({"loggedin", "signed in", "", "", "O'Brien", "pw 2"});
  ASSERT_FALSE(openPortal());
  logout = portal_->waitForLogout(2, 30s);
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->username, "O'Brien");
  EXPECT_TRUE(std::regex_match(requestsTo("/logout.xml")[1].body, std::regex(R"(mode=193&username=O''Brien&a=\d{13})")))
      << requestsTo("/logout.xml")[1].body;
}

TEST_F(PortalPageBrowserTest, ADroppedSessionShowsTheSignedOutStateInPlace) {
  struct Round {
    const char* root;
    const char* ack;
    const char* password;
  };
  const Round rounds[] = {
      {"liverequestresponse", "nack", "first"},
      {"requestresponse", "login_again", "second"},
  };
  ASSERT_NO_FATAL_FAILURE(openPortalTab());
  evaluate("window.sameDocument = true");
  for (std::size_t i = 0; i < std::size(rounds); ++i) {
    SCOPED_TRACE(std::string(rounds[i].root) + " " + rounds[i].ack);
    portal_->setLiveAnswerRoot(rounds[i].root);
    portal_->setLiveAnswers({rounds[i].ack});
    ASSERT_FALSE(tab_->signIn(i == 0 ? "jane" : "", rounds[i].password));
    ASSERT_TRUE(portal_->waitForKeepAlive(i + 1, 30s));
    // The user name stays, the password goes, and the page is not loaded again.
    expectState({"loggedout", "fields", "", "", "jane", ""});
    EXPECT_EQ(evaluate("String(window.sameDocument) + ' ' + document.title"), "true Network access - sign in");
  }
  EXPECT_EQ(requestsTo("/httpclient.html").size(), 1u);
  EXPECT_TRUE(portal_->logouts().empty());
}

// What a keep-alive's answer does to the next one: an acknowledgement, no
// answer or an unreadable one keep them going; "live_off" or a readable
// answer without a usable acknowledgement end them, and the page stays
// signed in.
TEST_F(PortalPageBrowserTest, AKeepAliveAnswerDecidesWhetherKeepAlivesGoOn) {
  ASSERT_NO_FATAL_FAILURE(openPortalTab());
  struct Case {
    const char* name;
    std::function<void()> answer;
    bool goesOn;
  };
  const Case cases[] = {
      {"live_off", [&] { portal_->setLiveAnswers({"live_off"}); }, false},
      {"an unknown ack", [&] { portal_->setLiveAnswers({"maybe"}); }, false},
      {"an error page",
       [&] { portal_->http().serveStatus("/live", 503, "text/html", "<html><body>busy</body></html>"); }, true},
      {"a closed connection",
       [&] {
         portal_->http().handle("/live", [](const HttpRequestRecord&) {
           HttpResponse closed;
           closed.delivery = HttpResponse::Delivery::closedConnection;
           return closed;
         });
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.answer();
    const std::size_t before = requestsTo("/live").size();
    ASSERT_FALSE(tab_->signIn(&c == cases ? "jane" : "", "pw"));
    expectState({"loggedin", "signed in", "", "", "jane", "pw"});
    if (c.goesOn) {
      // The browser may send a request once more when its connection closed
      // unanswered: three requests are at least two keep-alives.
      EXPECT_TRUE(waitForRequests("/live", before + 3));
    } else {
      ASSERT_TRUE(waitForRequests("/live", before + 1));
      std::this_thread::sleep_for(kSeveralIntervals);
      EXPECT_EQ(requestsTo("/live").size(), before + 1);
      expectState({"loggedin", "signed in", "", "", "jane", "pw"});
    }
    ASSERT_FALSE(tab_->signOut());
    expectState({"loggedout", "fields", "green", "You have signed out.", "jane", ""});
  }
}

TEST_F(PortalPageBrowserTest, EmptyFieldsRefusalsAndFailedSignIns) {
  portal_->setLoginAnswers({
      {.delivery = HttpResponse::Delivery::closedConnection},
      {.status = "LOGIN", .message = kRefusal},
  });
  ASSERT_NO_FATAL_FAILURE(openPortalTab());

  // Empty fields are not sent.
  ASSERT_FALSE(tab_->signIn("", ""));
  expectState({"loggedout", "fields", "red", "Please enter your username.", "", ""});
  ASSERT_FALSE(tab_->signIn("Jane", ""));
  expectState({"loggedout", "fields", "red", "Please enter your password.", "Jane", ""});

  // A failed request shows the signed-out state; Enter in a field submits.
  ASSERT_FALSE(runSteps(session_, {typeInto("#password", "pw\r")}));
  ASSERT_TRUE(portal_->waitForLogin(1, 30s));
  expectState({"loggedout", "fields", "", "", "Jane", "pw"});

  evaluate(R"(window.classes = [];
    new MutationObserver(() => classes.push(document.getElementById("credentials").className))
        .observe(document.getElementById("credentials"), {attributes: true}))");
  ASSERT_FALSE(tab_->signIn("", ""));
  ASSERT_TRUE(portal_->waitForLogin(2, 30s));
  expectState({"loggedout", "fields", "red", kRefusal, "Jane", "pw"});
  EXPECT_EQ(evaluate("classes.join()"), "loggedin,loggedout shake,loggedout");

  // A refusal is an answer too: keep-alives go out for its user name, and
  // the page stays as it is while they are acknowledged.
  auto keepAlive = portal_->waitForKeepAlive(2, 30s);
  ASSERT_TRUE(keepAlive);
  EXPECT_EQ(keepAlive->username, "jane");
  expectState({"loggedout", "fields", "red", kRefusal, "Jane", "pw"});
  EXPECT_EQ(portal_->logins().size(), 2u);
}

// An HTTP error page is no answer the page can read: its script stops, and
// it waits for good, reading itself as signed in, without keep-alives.
TEST_F(PortalPageBrowserTest, ASignInAnsweredWithAnHttpErrorKeepsTheSpinner) {
  portal_->setLoginAnswers({{.httpStatus = 503}});
  ASSERT_NO_FATAL_FAILURE(openPortalTab());
  evaluate(R"(window.errors = []; window.addEventListener("error", (e) => errors.push(e.message)))");
  ASSERT_FALSE(tab_->signIn("jane", "pw"));
  ASSERT_TRUE(portal_->waitForLogin(1, 30s));
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (evaluate("String(errors.length)") == "0" && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(evaluate("errors.join()").find("TypeError"), std::string::npos) << evaluate("errors.join()");
  std::this_thread::sleep_for(kSeveralIntervals);
  expectState({"loggedin", "waiting", "", "", "jane", "pw"});
  EXPECT_TRUE(requestsTo("/live").empty());
  EXPECT_EQ(portal_->logins().size(), 1u);
}

TEST_F(PortalPageBrowserTest, AChallengeKeepsTheWaitingViewAndTheSignInControlThenSignsOut) {
  portal_->setLoginAnswers({
      {.status = "CHALLENGE", .message = "Enter the code we sent you.", .state = "c-1"},
      {},
      {.status = "CHALLENGE", .message = "Enter the code we sent you.", .state = "c-2"},
  });
  ASSERT_NO_FATAL_FAILURE(openPortalTab());
  ASSERT_FALSE(tab_->signIn("jane", "pw"));
  // The answer arrived: its keep-alive follows.
  ASSERT_TRUE(portal_->waitForKeepAlive(1, 30s));
  expectState({"loggedin", "waiting", "", "", "jane", "pw"});
  EXPECT_EQ(evaluate("document.getElementById('spinner').innerText"), "Signing you in...");
  EXPECT_EQ(evaluate("document.body.innerText.includes('Enter the code')"), "false");

  // The challenge's state goes back with the next sign-in.
  ASSERT_FALSE(tab_->answerChallenge("123456"));
  auto answered = portal_->waitForLogin(2, 30s);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->state, "c-1");
  EXPECT_EQ(answered->password, "123456");
  expectState({"loggedin", "signed in", "", "", "jane", "123456"});

  // Challenged again, the sign-in control (hidden behind the spinner, so
  // called by script) signs out.
  ASSERT_FALSE(tab_->signOut());
  ASSERT_TRUE(portal_->waitForLogout(1, 30s));
  ASSERT_FALSE(tab_->signIn("", "pw"));
  auto challenged = portal_->waitForLogin(3, 30s);
  ASSERT_TRUE(challenged);
  EXPECT_FALSE(challenged->state);
  const std::size_t keepAlives = portal_->keepAlives().size();
  ASSERT_TRUE(portal_->waitForKeepAlive(keepAlives + 1, 30s));
  expectState({"loggedin", "waiting", "", "", "jane", "pw"});
  evaluate("submitRequest()");
  auto logout = portal_->waitForLogout(2, 30s);
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->username, "jane");
  expectState({"loggedout", "fields", "green", "You have signed out.", "jane", ""});
  EXPECT_EQ(portal_->logins().size(), 3u);
}

}  // namespace
}  // namespace portal
