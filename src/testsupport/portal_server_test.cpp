#include "testsupport/portal_server.h"

#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "testsupport/http_test_client.h"

namespace portal {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

TEST(PortalServerTest, DecodesFormFields) {
  struct Case {
    std::string body;
    std::map<std::string, std::string> fields;
  };
  // In "a=%zz%4&&b=%41%", "%zz" has no hex digits and "%4" only one, so both stay; the empty field
  // between the "&&" adds nothing; "%41" becomes "A" and the last "%" stays. In the third case
  // "%26" and "%3D" are decoded only after the split into fields, so "a+b&c=d" remains one value.
  const Case cases[] = {
      {"", {}},
      {"username=alice&password=s3cret", {{"username", "alice"}, {"password", "s3cret"}}},
      {"username=J%C3%BCrgen+M&password=a%2Bb%26c%3Dd", {{"username", "J\xC3\xBCrgen M"}, {"password", "a+b&c=d"}}},
      {"username=&password", {{"username", ""}, {"password", ""}}},
      {"a=%zz%4&&b=%41%", {{"a", "%zz%4"}, {"b", "A%"}}},
      {"a=1&a=2", {{"a", "1"}}},
  };
  // Whole maps are compared, so an extra field fails as well as a missing one.
  for (const auto& c : cases) EXPECT_EQ(decodeFormFields(c.body), c.fields) << c.body;
}

TEST(PortalServerTest, ServesThePageAndTakesSignInPosts) {
  // The listener runs on the server's thread, hence the mutex. Both variables are declared before
  // the server, so they outlive it and the listener that refers to them.
  std::mutex mutex;
  std::vector<PortalLogin> heard;
  auto started = PortalServer::start(0, [&](const PortalLogin& login) {
    std::lock_guard lock(mutex);
    heard.push_back(login);
  });
  ASSERT_TRUE(started.ok()) << started.error().text();
  auto& server = *started.value();
  ASSERT_EQ(server.pageUrl(), server.http().url("/httpclient.html"));

  HttpTestClient client(server.http().port());
  auto page = client.send(http::verb::get, "/httpclient.html");
  EXPECT_EQ(page.result_int(), 200u);
  for (const char* part : {"<input name=\"username\"", "<input type=\"password\" name=\"password\"",
                           "<a href=\"javascript:submitRequest()\">"}) {
    EXPECT_NE(page.body().find(part), std::string::npos) << part;
  }

  // A GET is turned away and must not count as a sign-in, which the short wait below confirms.
  EXPECT_EQ(client.send(http::verb::get, "/login.xml").result_int(), 405u);
  EXPECT_FALSE(server.waitForLogin(10ms));

  // Covers both encodings in one body: "%C3%B6" is one character in two UTF-8 bytes, and "+" is a
  // space.
  auto reply = client.send(http::verb::post, "/login.xml", "username=b%C3%B6b&password=p+w",
                           "application/x-www-form-urlencoded");
  EXPECT_EQ(reply.result_int(), 200u);
  auto login = server.waitForLogin(10s);
  ASSERT_TRUE(login.has_value());
  // The literal is split because a hex escape takes every hex digit that follows: "\xB6b" would be
  // read as one escape.
  EXPECT_EQ(login->username,
            "b\xC3\xB6"
            "b");
  EXPECT_EQ(login->password, "p w");
  {
    // The block releases the lock before the server is used again.
    std::lock_guard lock(mutex);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].username, login->username);
  }
  EXPECT_EQ(server.logins().size(), 1u);
}

constexpr const char* kForm = "application/x-www-form-urlencoded";

// Starts a server with the defaults: a free port, no listener and the demo page. The caller owns
// it, and destroying it stops the server.
std::unique_ptr<PortalServer> startPortal() {
  auto started = PortalServer::start();
  EXPECT_TRUE(started.ok()) << started.error().text();
  return std::move(started).value();
}

std::string xmlAnswer(const std::string& root, const std::string& elements) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">" + elements + "</" + root + ">\n";
}

std::string requestResponse(const std::string& elements) { return xmlAnswer("requestresponse", elements); }

// The values go in unescaped: a test whose value contains "]]>" has to pass it already split. The
// state element is there even when the state is empty.
std::string loginResponse(const std::string& status, const std::string& message, const std::string& state = "") {
  return requestResponse("<status><![CDATA[" + status + "]]></status><message><![CDATA[" + message +
                         "]]></message><state><![CDATA[" + state + "]]></state>");
}

TEST(PortalServerTest, AnswersSignInsInTheChosenOrderAndRecordsThem) {
  auto server = startPortal();
  HttpTestClient client(server->http().port());
  // A refusal or a challenge is also a 200; only the XML tells them apart.
  auto signIn = [&](const std::string& body) {
    auto reply = client.send(http::verb::post, "/login.xml", body, kForm);
    EXPECT_EQ(reply.result_int(), 200u) << body;
    EXPECT_EQ(reply[http::field::content_type], "text/xml; charset=utf-8");
    return reply.body();
  };
  // The placeholder stays in the reply, as filling in the name is the page's work.
  const std::string signedIn = loginResponse("LIVE", "You are signed in as {username}");
  EXPECT_EQ(signIn("mode=191&username=first&password=p&a=1&producttype=0"), signedIn);

  server->setLoginAnswers({{.status = "CHALLENGE", .message = "Enter the code.", .state = "s]]>1"},
                           {.status = "LOGIN", .message = "Login failed."}});
  struct Case {
    std::string body;
    std::string answer;
    std::string username;
    std::optional<std::string> state;
  };
  // The cases run in this order, each taking the next answer. "''''" is two doubled quotes and
  // becomes "''", while the single quote in "a'b" stays as it is.
  const Case cases[] = {
      // "]]>" cannot stand in character data: it is split across two sections.
      {"mode=191&username=o''brien&password=p&a=2&producttype=0",
       loginResponse("CHALLENGE", "Enter the code.", "s]]]]><![CDATA[>1"), "o'brien", std::nullopt},
      {"mode=191&username=''''&password=p&a=3&producttype=0&state=s%5D%5D%3E1", loginResponse("LOGIN", "Login failed."),
       "''", "s]]>1"},
      // Past the end the last answer stays.
      {"mode=191&username=a'b&password=p&a=4&producttype=0", loginResponse("LOGIN", "Login failed."), "a'b",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signIn(c.body), c.answer) << c.body;

  auto logins = server->logins();
  // One sign-in before the cases and three from them. Fatal, because the loop indexes into the
  // list.
  ASSERT_EQ(logins.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    // logins[0] is the sign-in made before the cases, so case i is at i + 1.
    EXPECT_EQ(logins[i + 1].username, cases[i].username) << cases[i].body;
    EXPECT_EQ(logins[i + 1].state, cases[i].state) << cases[i].body;
    // Equal times are allowed: two readings of the clock can be the same.
    EXPECT_LE(logins[i].arrivedAt, logins[i + 1].arrivedAt);
  }
  // It has already arrived, so a timeout of zero is enough.
  auto fourth = server->waitForLogin(4, 0ms);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->username, "a'b");
  EXPECT_FALSE(server->waitForLogin(5, 10ms));

  // New answers start from their first.
  server->setLoginAnswers({});
  // The reply is LIVE again, not the LOGIN that had been repeating.
  EXPECT_EQ(signIn("mode=191&username=again&password=p&a=5&producttype=0"), signedIn);
}

// A gateway that cannot serve the sign-in sends its web server's error page;
// the sign-in still counts.
TEST(PortalServerTest, AnswersASignInWithTheChosenHttpError) {
  auto server = startPortal();
  server->setLoginAnswers({{.httpStatus = 503}, {}});
  HttpTestClient client(server->http().port());
  auto failed = client.send(http::verb::post, "/login.xml", "username=a&password=p", kForm);
  EXPECT_EQ(failed.result_int(), 503u);
  EXPECT_EQ(failed.reason(), "Service Unavailable");
  EXPECT_EQ(failed[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(failed.body().find("<title>503 Service Unavailable</title>"), std::string::npos) << failed.body();
  EXPECT_EQ(failed.body().find("requestresponse"), std::string::npos) << failed.body();
  ASSERT_TRUE(server->waitForLogin(1, 0ms));

  auto next = client.send(http::verb::post, "/login.xml", "username=a&password=p", kForm);
  EXPECT_EQ(next.result_int(), 200u);
  EXPECT_EQ(next.body(), loginResponse("LIVE", "You are signed in as {username}"));
  EXPECT_EQ(server->logins().size(), 2u);
}

TEST(PortalServerTest, WaitsForTheNthSignIn) {
  auto server = startPortal();
  // With `std::launch::async` the wait can begin before the posts; a deferred call would run only
  // at get(), when both are already recorded. The wait must skip "first" and return the second.
  auto second = std::async(std::launch::async, [&] { return server->waitForLogin(2, 30s); });
  HttpTestClient client(server->http().port());
  for (const char* name : {"first", "second"}) {
    client.send(http::verb::post, "/login.xml", std::string("username=") + name + "&password=p", kForm);
  }
  auto login = second.get();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "second");
}

// A sign-in whose answer never comes, or whose connection closes unanswered.
TEST(PortalServerTest, WithholdsTheChosenAnswers) {
  auto server = startPortal();
  // One answer each for the sign-ins of a, b and c below.
  server->setLoginAnswers({{.delivery = HttpResponse::Delivery::closedConnection},
                           {.delivery = HttpResponse::Delivery::none},
                           {.delay = 300ms}});
  const std::string dropped = "username=a&password=p&a=1";
  EXPECT_ANY_THROW(HttpTestClient(server->http().port()).send(http::verb::post, "/login.xml", dropped, kForm));
  // The browser sends such a request once more: it is the same sign-in.
  EXPECT_ANY_THROW(HttpTestClient(server->http().port()).send(http::verb::post, "/login.xml", dropped, kForm));
  // The repeated post added no record and used up no answer, so Delivery::none is still next for
  // b.
  EXPECT_EQ(server->logins().size(), 1u);

  // Runs on its own thread because send() gets no answer until the server stops.
  auto unanswered = std::async(std::launch::async, [&] {
    return HttpTestClient(server->http().port()).send(http::verb::post, "/login.xml", "username=b", kForm);
  });
  // Makes sure b has taken the second answer before c posts; otherwise c could get it and wait
  // without end.
  ASSERT_TRUE(server->waitForLogin(2, 30s));
  EXPECT_EQ(unanswered.wait_for(100ms), std::future_status::timeout);

  // Taken before the connection is opened, so the measured time covers the whole delay.
  const auto sent = std::chrono::steady_clock::now();
  auto late = HttpTestClient(server->http().port()).send(http::verb::post, "/login.xml", "username=c", kForm);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
  EXPECT_EQ(late.body(), loginResponse("LIVE", "You are signed in as {username}"));

  // Until the server stops.
  server.reset();
  EXPECT_ANY_THROW(unanswered.get());
}

TEST(PortalServerTest, AnswersKeepAlivesInTheChosenOrderAndRecordsSignOuts) {
  auto server = startPortal();
  std::mutex mutex;
  std::vector<std::string> heard;
  auto listen = [&](const std::string& kind) {
    return [&, kind](const PortalSessionRequest& request) {
      std::lock_guard lock(mutex);
      heard.push_back(kind + " " + request.username);
    };
  };
  server->setKeepAliveListener(listen("keep-alive"));
  server->setLogoutListener(listen("sign-out"));
  HttpTestClient client(server->http().port());
  auto keepAlive = [&] {
    auto reply = client.send(http::verb::get, "/live?mode=192&username=o%27brien&a=1&producttype=0");
    EXPECT_EQ(reply.result_int(), 200u);
    return reply.body();
  };
  // Current gateways' root unless the test chooses the older one.
  auto ack = [](const std::string& value, const std::string& root = "liverequestresponse") {
    return xmlAnswer(root, "<ack><![CDATA[" + value + "]]></ack><livemessage><![CDATA[]]></livemessage>");
  };

  EXPECT_EQ(keepAlive(), ack("ack"));
  server->setLiveAnswers({"nack", "live_off"});
  for (const char* want : {"nack", "live_off", "live_off"}) EXPECT_EQ(keepAlive(), ack(want));
  server->setLiveAnswers({});
  server->setLiveAnswerRoot("requestresponse");
  EXPECT_EQ(keepAlive(), ack("ack", "requestresponse"));
  EXPECT_EQ(client.send(http::verb::post, "/live", "mode=192", kForm).result_int(), 405u);

  // The page doubles a "'" in the user name it signs out.
  auto reply = client.send(http::verb::post, "/logout.xml", "mode=193&username=o''brien&a=2&producttype=0", kForm);
  EXPECT_EQ(reply.body(),
            requestResponse("<status><![CDATA[LOGIN]]></status><message><![CDATA[You have signed out.]]></message>"));
  EXPECT_EQ(client.send(http::verb::get, "/logout.xml").result_int(), 405u);

  EXPECT_EQ(server->keepAlives().size(), 5u);
  auto logout = server->waitForLogout(1, 0ms);
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->username, "o'brien");
  EXPECT_LE(server->keepAlives().back().arrivedAt, logout->arrivedAt);
  EXPECT_FALSE(server->waitForLogout(2, 10ms));
  std::vector<std::string> want(5, "keep-alive o'brien");
  want.emplace_back("sign-out o'brien");
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard, want);
}

TEST(PortalServerTest, FillsTheKeepAliveIntervalIntoThePage) {
  auto server = startPortal();
  HttpTestClient client(server->http().port());
  // The default of 180 s, written in milliseconds.
  EXPECT_NE(client.send(http::verb::get, "/httpclient.html").body().find("data-keep-alive-ms=\"180000\""),
            std::string::npos);
  // Takes effect on the next request for the page, with the server still running.
  server->setKeepAliveInterval(250ms);
  EXPECT_NE(client.send(http::verb::get, "/httpclient.html").body().find("data-keep-alive-ms=\"250\""),
            std::string::npos);
}

TEST(PortalServerTest, ServesOnTheAddressItIsGiven) {
  auto started = PortalServer::start(0, {}, demoPortalPagePath(), "127.0.0.2");
  ASSERT_TRUE(started.ok()) << started.error().text();
  const auto port = std::to_string(started.value()->http().port());
  EXPECT_EQ(started.value()->pageUrl(), "http://127.0.0.2:" + port + "/httpclient.html");
}

TEST(PortalServerTest, MissingPageOrAddressIsAnError) {
  auto started = PortalServer::start(0, {}, demoPortalPagePath() + ".missing");
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().text().find("httpclient.html.missing"), std::string::npos);
  started = PortalServer::start(8090, {}, demoPortalPagePath(), "gateway");
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().text().find("listen on gateway:8090: "), std::string::npos) << started.error().text();
}

}  // namespace
}  // namespace portal
