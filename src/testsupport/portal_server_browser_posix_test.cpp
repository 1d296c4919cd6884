// The demo portal's page against a real Chromium: its states and the
// requests it makes, as the gateway's own page has them.
#include <algorithm>
#include <chrono>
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
#include "testsupport/browser_session.h"
#include "testsupport/portal_server.h"

namespace portal {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// The raw string needs the "sel" delimiter because the selector itself contains `)"`, which would
// end a plain `R"(...)"` literal early.
constexpr const char* kSubmitLink = R"sel(a[href="javascript:submitRequest()"])sel";

// What a user sees of the sign-in part of the page, in one line.
constexpr const char* kPageState = R"js((() => {
  const $ = (id) => document.getElementById(id);
  const shown = (id) => $(id).offsetParent !== null;
  const status = shown("statusmessage")
      ? `status ${$("statusmessage").className} "${$("statusmessage").textContent}"` : "status hidden";
  const view = shown("username") ? "fields" : shown("spinner") ? "spinner" : "signed in";
  return `${$("credentials").className}; ${view}; ${status}; ` +
         `user "${$("username").value}" password "${$("password").value}"`;
})())js";

// Each test gets its own portal and its own browser window. Tests act on the page through run()
// and openPortal(), and check both ends: the page with evaluate() and expectEventually(), the
// server with its recorded sign-ins, keep-alives, sign-outs and requests.
class PortalPageBrowserTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    auto started = PortalServer::start();
    // A fatal failure in SetUp() keeps the test body from running, so the tests can use `portal_`
    // without checking it.
    ASSERT_TRUE(started.ok()) << started.error().text();
    portal_ = std::move(started).value();
    // The default interval of 180 s would outlast the 30 s waits below. The interval is written
    // into the page as it is served, so it has to be set before openPortal().
    portal_->setKeepAliveInterval(200ms);
    browser_.emplace();
    session_ = browser_->session();
  }

  Error run(const std::vector<BrowserStep>& steps) { return runSteps(session_, steps); }

  // Ends only when the user name field is visible, so a test can type straight away. Calling it
  // again loads the page anew, which also unloads the one that was open.
  Error openPortal() { return run({openPage(portal_->pageUrl()), awaitVisible("#username"), awaitPresented()}); }

  // A JavaScript string comes back without quotes and any other value as its JSON text, so `true`
  // gives "true". Expectations can therefore always compare plain strings.
  std::string evaluate(const std::string& expression) {
    json::value value = evaluateInPage(session_, expression);
    return value.is_string() ? std::string(value.get_string()) : json::serialize(value);
  }

  // Expects `expression` to reach the value `want` within 30 seconds.
  void expectEventually(const std::string& expression, const std::string& want) {
    // The page changes some time after the server has seen a request, so the value is polled every
    // 20 ms instead of being read once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string value = evaluate(expression);
    while (value != want && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
      value = evaluate(expression);
    }
    // Checked after the loop, so a timeout reports the last value the page had. The failure is not
    // fatal: the test goes on.
    EXPECT_EQ(value, want);
  }

  // Compares the path without its query, so "/live" also finds "/live?mode=192&...".
  std::vector<HttpRequestRecord> requestsTo(const std::string& path) const {
    std::vector<HttpRequestRecord> found;
    for (const auto& request : portal_->http().requests()) {
      if (request.path() == path) found.push_back(request);
    }
    return found;
  }

  // Members are destroyed in reverse order: the browser goes first, and the server is still there
  // while it closes.
  std::unique_ptr<PortalServer> portal_;
  std::optional<VisibleBrowserSession> browser_;
  Context session_ = Context::background();
};

TEST_F(PortalPageBrowserTest, SignsInKeepsTheSessionAliveAndSignsOut) {
  ASSERT_FALSE(openPortal());
  ASSERT_FALSE(run({typeInto("#username", "o'brien"), typeInto("#password", "pw 1"), clickOn(kSubmitLink)}));

  // The post reaches the server on another thread, so the test waits for its record.
  auto login = portal_->waitForLogin(30s);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "o'brien");
  EXPECT_EQ(login->password, "pw 1");
  EXPECT_FALSE(login->state);
  // Also guards the `[0]` below. The raw body is checked because the decoded login no longer shows
  // the doubling: "o''brien" on the wire is "o'brien" in `login->username`.
  ASSERT_EQ(requestsTo("/login.xml").size(), 1u);
  EXPECT_TRUE(std::regex_match(requestsTo("/login.xml")[0].body,
                               std::regex(R"(mode=191&username=o''brien&password=pw%201&a=\d{13}&producttype=0)")))
      << requestsTo("/login.xml")[0].body;

  // While signed in, the password stays in its hidden field.
  expectEventually(kPageState, R"(loggedin; signed in; status hidden; user "o'brien" password "pw 1")");
  // The server sends "{username}" as it stands; the name seen here was put in by the page.
  EXPECT_EQ(evaluate("document.title + ' / ' + document.getElementById('signin-caption').textContent"),
            "You are signed in as o'brien / You are signed in as o'brien");
  // `innerText` gives the line break as "\n".
  EXPECT_EQ(evaluate("document.getElementById('keepalive-notice').innerText"),
            "Do not close this page\nIf you do, you will be signed out");

  // A second keep-alive shows that an "ack" sets the timer again.
  auto keepAlive = portal_->waitForKeepAlive(2, 30s);
  ASSERT_TRUE(keepAlive);
  EXPECT_EQ(keepAlive->username, "o'brien");
  EXPECT_GT(keepAlive->arrivedAt, portal_->keepAlives()[0].arrivedAt);
  // Unlike the sign-in body, the keep-alive carries the quote once, percent-encoded as %27.
  EXPECT_TRUE(std::regex_match(requestsTo("/live")[0].target,
                               std::regex(R"(/live\?mode=192&username=o%27brien&a=\d{13}&producttype=0)")))
      << requestsTo("/live")[0].target;

  ASSERT_FALSE(run({clickOn("#logoutbutton")}));
  auto logout = portal_->waitForLogout(1, 30s);
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->username, "o'brien");
  // Signing out empties the password but keeps the user name, which is why the next sign-in types
  // only a password.
  expectEventually(kPageState, R"(loggedout; fields; status green "You have signed out."; user "o'brien" password "")");
  EXPECT_EQ(evaluate("document.title"), "Network access - sign in");

  // Signed in again, reloading the page signs out with a beacon.
  ASSERT_FALSE(run({typeInto("#password", "pw 2"), clickOn(kSubmitLink)}));
  ASSERT_TRUE(portal_->waitForLogin(2, 30s));
  // The recorded post only proves that the request arrived. The page must also have handled the
  // answer before the reload, or there would be no session to sign out of.
  expectEventually(kPageState, R"(loggedin; signed in; status hidden; user "o'brien" password "pw 2")");
  ASSERT_FALSE(openPortal());
  // Sign-outs are counted from the server's start, so the one by button was number 1 and this is
  // number 2.
  logout = portal_->waitForLogout(2, 30s);
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->username, "o'brien");
}

TEST_F(PortalPageBrowserTest, ADroppedSessionShowsTheSignedOutStateInPlace) {
  // One answer for each round below: the first keep-alive gets "nack", the second "login_again".
  portal_->setLiveAnswers({"nack", "login_again"});
  ASSERT_FALSE(openPortal());
  ASSERT_FALSE(run({typeInto("#username", "jane")}));
  // A property of `window` is lost when the document is loaded again, so it marks this document.
  evaluate("window.sameDocument = true");

  const char* const password[] = {"first", "second"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "nack" : "login_again");
    ASSERT_FALSE(run({typeInto("#password", password[round]), clickOn(kSubmitLink)}));
    ASSERT_TRUE(portal_->waitForKeepAlive(round + 1, 30s));
    // The user name stays, the password goes, and the page is not loaded again.
    expectEventually(kPageState, R"(loggedout; fields; status  ""; user "jane" password "")");
    // After a reload the first word would be "undefined".
    EXPECT_EQ(evaluate("String(window.sameDocument) + ' ' + document.title"), "true Network access - sign in");
  }
  // The server's side of the same check: one request for the page across both rounds.
  EXPECT_EQ(requestsTo("/httpclient.html").size(), 1u);
}

TEST_F(PortalPageBrowserTest, ChallengesRefusalsAndFailedSignIns) {
  const std::string refusal = "Login failed. Invalid user name/password. Please contact the administrator.";
  // Used up in order by the sign-ins that reach the server. The two clicks with an empty field
  // below post nothing, so the challenge is still there for the first complete one.
  portal_->setLoginAnswers({
      {.status = "CHALLENGE", .message = "Enter the code we sent you.", .state = "c-1"},
      {.delivery = HttpResponse::Delivery::closedConnection},
      {.status = "LOGIN", .message = refusal},
  });
  ASSERT_FALSE(openPortal());

  // Empty fields are not sent.
  ASSERT_FALSE(run({clickOn(kSubmitLink)}));
  expectEventually(kPageState, R"(loggedout; fields; status red "Please enter your username."; user "" password "")");
  ASSERT_FALSE(run({typeInto("#username", "jane"), clickOn(kSubmitLink)}));
  expectEventually(kPageState,
                   R"(loggedout; fields; status red "Please enter your password."; user "jane" password "")");

  ASSERT_FALSE(run({typeInto("#password", "pw"), clickOn(kSubmitLink)}));
  ASSERT_TRUE(portal_->waitForLogin(1, 30s));
  // The two spaces after "status" are an empty class name: the challenge is shown without the red
  // of an error. The password stays, so the next click needs no typing.
  expectEventually(kPageState,
                   R"(loggedout; fields; status  "Enter the code we sent you."; user "jane" password "pw")");

  // The challenge's state goes back once; the failed request shows the
  // signed-out state.
  ASSERT_FALSE(run({clickOn(kSubmitLink)}));
  auto answered = portal_->waitForLogin(2, 30s);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->state, "c-1");
  // The empty message differs from the challenge's, so reaching this state shows that the page has
  // handled the failure before the next click. The password stays here too, unlike after a dropped
  // session.
  expectEventually(kPageState, R"(loggedout; fields; status  ""; user "jane" password "pw")");

  // Installed before the click, since polling could miss a class that is set only briefly. Each
  // entry is the class at the time of the callback, after the change.
  evaluate(R"(window.classes = [];
    new MutationObserver(() => classes.push(document.getElementById("credentials").className))
        .observe(document.getElementById("credentials"), {attributes: true}))");
  ASSERT_FALSE(run({clickOn(kSubmitLink)}));
  auto refused = portal_->waitForLogin(3, 30s);
  ASSERT_TRUE(refused);
  // The state went out with the sign-in before; this one must not repeat it.
  EXPECT_FALSE(refused->state);
  const std::string refusedState = R"(loggedout; fields; status red ")" + refusal + R"("; user "jane" password "pw")";
  expectEventually(kPageState, refusedState);
  // The page switches to "loggedin" before the refusal is in, then goes back with "shake", which
  // is removed again.
  expectEventually("classes.join()", "loggedin,loggedout shake,loggedout");
  // Neither the clicks with empty fields nor a resend after the closed connection count as
  // sign-ins.
  EXPECT_EQ(portal_->logins().size(), 3u);
}

}  // namespace
}  // namespace portal
