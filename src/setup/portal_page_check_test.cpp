#include "setup/portal_page_check.h"

#include <chrono>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "platform/file.h"
#include "testsupport/local_http_server.h"
#include "testsupport/portal_server.h"

namespace portal {
namespace {

using namespace std::chrono_literals;

// Long enough for any answer the server gives at once on a loaded machine.
constexpr std::chrono::milliseconds kAmpleLimit = 30s;

std::unique_ptr<LocalHttpServer> startServer() {
  auto server = LocalHttpServer::start(0);
  EXPECT_TRUE(server.ok()) << server.error().text();
  return std::move(server).value();
}

std::string errorText(const Error& error) { return error ? error.text() : "usable"; }

TEST(PortalPageCheck, TellsAUsableSignInPageFromEverythingElse) {
  auto server = startServer();
  Result<std::string> demoPage = readWholeFile(demoPortalPagePath());
  ASSERT_TRUE(demoPage.ok()) << demoPage.error().text();
  const std::string both = R"(<input name="username"><input type="password" name="password">)";

  struct Case {
    std::string path;
    HttpResponse answer;
    std::string verdict;
  };
  const auto page = [](std::string body) { return HttpResponse(200, "text/html", std::move(body)); };
  HttpResponse redirect(302, "text/html", both);
  redirect.headers.emplace_back("Location", "http://10.0.0.1:8090/other.html");
  HttpResponse closed(200, "text/html", both);
  closed.delivery = HttpResponse::Delivery::closedConnection;
  const Case cases[] = {
      {"/demo.html", page(demoPage.value()), "usable"},
      {"/upper-case.html", page("<BODY><INPUT\tNAME=username><Input TYPE=password Name='password'/></BODY>"), "usable"},
      {"/spaced.html", page("<input\nid = \"u\"\nname = \"username\"><input name=password>"), "usable"},
      {"/fields-by-id-only.html", page(R"(<input id="username"><input id="password">)"),
       "the page has no user-name and password fields"},
      {"/no-password.html", page(R"(<input name="username"><input name="passwd">)"), "the page has no password field"},
      {"/no-user-name.html", page(R"(<input name="USERNAME"><input name="password">)"),
       "the page has no user-name field"},
      // The names only in text, in another attribute, on another element,
      // in a second name attribute, or inside another attribute's value.
      {"/look-alikes.html",
       page(R"(<p>name="username"</p><input data-name="username" name="user"><inputs name="username">)"
            R"(<input name="pass" name="password"><input title='name="password"' name=x>)"),
       "the page has no user-name and password fields"},
      {"/cut-off.html", page(R"(<input name="username"><input name="password)"), "the page has no password field"},
      {"/missing.html", HttpResponse(404, "text/html", both), "the page answered 404 Not Found"},
      {"/error.html", HttpResponse(503, "text/html", both), "the page answered 503 Service Unavailable"},
      {"/moved.html", redirect, "the page answered with a redirect to http://10.0.0.1:8090/other.html"},
      {"/huge.html", page(both + std::string(std::size_t{1} << 20, ' ')), "the page is larger than 1 MiB"},
      {"/closed.html", closed,
       "127.0.0.1:" + std::to_string(server->port()) + " closed the connection without an answer"},
  };
  for (const Case& c : cases) server->handle(c.path, [answer = c.answer](const HttpRequestRecord&) { return answer; });
  for (const Case& c : cases) {
    EXPECT_EQ(errorText(checkPortalPage(server->url(c.path), kAmpleLimit)), c.verdict) << c.path;
  }

  // One plain GET per check, naming the host and port as the address does.
  const std::vector<HttpRequestRecord> requests = server->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/demo.html");
  EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server->port()));
}

TEST(PortalPageCheck, KeepsTheQueryAndAsksForTheRootWhenThereIsNoPath) {
  auto server = startServer();
  const std::string both = R"(<input name="username"><input name="password">)";
  server->serve("/", "text/html", both);
  server->serve("/login", "text/html", both);
  const std::string root = "http://127.0.0.1:" + std::to_string(server->port());
  EXPECT_FALSE(checkPortalPage(root, kAmpleLimit));
  EXPECT_FALSE(checkPortalPage(root + "/login?site=a%20b&x=1", kAmpleLimit));
  const std::vector<HttpRequestRecord> requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[1].target, "/login?site=a%20b&x=1");
}

TEST(PortalPageCheck, GivesUpOnAnAnswerThatDoesNotComeWithinTheLimit) {
  auto server = startServer();
  HttpResponse never(200, "text/html", "");
  never.delivery = HttpResponse::Delivery::none;
  server->handle("/slow.html", [never](const HttpRequestRecord&) { return never; });
  server->serveDelayed("/late.html", 60s, "text/html", R"(<input name="username"><input name="password">)");
  const std::string shown = "127.0.0.1:" + std::to_string(server->port());
  EXPECT_EQ(errorText(checkPortalPage(server->url("/slow.html"), 300ms)), "no answer from " + shown + " within 300 ms");
  EXPECT_EQ(errorText(checkPortalPage(server->url("/late.html"), 1s)), "no answer from " + shown + " within 1 s");
}

TEST(PortalPageCheck, SaysWhenNothingListensOrTheAddressCannotBeFetched) {
  // A port that is bound but not listening refuses every connection, and
  // nothing else can take it meanwhile.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor bound(io);
  const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::make_address_v4("127.0.0.1"), 0);
  bound.open(loopback.protocol());
  bound.bind(loopback);
  const std::string shown = "127.0.0.1:" + std::to_string(bound.local_endpoint().port());
  EXPECT_EQ(errorText(checkPortalPage("http://" + shown + "/httpclient.html", kAmpleLimit)),
            shown + " refused the connection");

  EXPECT_EQ(errorText(checkPortalPage("https://10.0.0.1:8090/httpclient.html", kAmpleLimit)),
            "an https:// address is checked only when signing in");
  EXPECT_EQ(errorText(checkPortalPage("ftp://10.0.0.1/", kAmpleLimit)),
            R"("ftp://10.0.0.1/" is not an http:// address)");
}

}  // namespace
}  // namespace portal
