#include "portal/portal_page_check.h"

#include <chrono>
#include <cstdio>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "platform/file.h"
#include "testsupport/local_http_server.h"
#include "testsupport/portal_server.h"
#include "testsupport/raw_answer_server.h"

namespace portal {
namespace {

using namespace std::chrono_literals;

// Long enough for any answer the server gives at once on a loaded machine.
constexpr std::chrono::milliseconds kAmpleLimit = 30s;

// Long enough to read 1 MiB on a loaded machine, short enough that a check
// that reads on fails soon.
constexpr std::chrono::milliseconds kFloodLimit = 10s;
// Shorter than a drip of a page takes.
constexpr std::chrono::milliseconds kDripLimit = 1s;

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

// Any host on the network can answer the check: whatever it sends, the check
// reads at most 1 MiB of it and ends within its limit.
TEST(PortalPageCheck, ReadsAtMostOneMebibyteOfAHostileAnswerAndEndsWithinTheLimit) {
  // What the system may hold on the way between the two ends, besides the
  // 1 MiB read: far less than the server would send to a client that reads
  // on.
  constexpr std::uint64_t kInFlight = std::uint64_t{8} << 20;
  const std::string larger = "the page is larger than 1 MiB";
  const std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
  const std::string chunked = page + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string longPath(4000, 'a');
  const auto redirect = [](const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
  };
  const auto drip = [](std::string head, std::string repeated) {
    return RawAnswer{std::move(head), std::move(repeated), 1, 250ms};
  };

  // A usable page in one chunk, `total` bytes with the framing.
  const auto chunkedPageOf = [&chunked](std::size_t total) {
    const std::string fields = R"(<input name="username"><input name="password">)";
    const std::size_t framing = chunked.size() + 5 + 2 + 2 + 5;  // five hex digits, CRLF, CRLF, "0" CRLF CRLF
    const std::string body = fields + std::string(total - framing - fields.size(), ' ');
    char size[8];
    std::snprintf(size, sizeof size, "%05zx", body.size());
    return chunked + size + "\r\n" + body + "\r\n0\r\n\r\n";
  };

  struct Case {
    std::string name;
    RawAnswer answer;
    std::string verdict;  // "<shown>" stands for the server's host and port
    std::chrono::milliseconds limit = kFloodLimit;
  };
  const std::string headerTooLarge = "<shown> did not answer with a web page (header limit exceeded)";
  const Case cases[] = {
      {"a page of 1 MiB, framing included", {chunkedPageOf(std::size_t{1} << 20), ""}, "usable"},
      {"a page of 1 MiB and one byte, framing included", {chunkedPageOf((std::size_t{1} << 20) + 1), ""}, larger},
      {"a chunk extension that never ends", {chunked + "1;", "a"}, larger},
      {"chunk extensions that each end", {chunked, "1;" + std::string(60000, 'e') + "\r\nx\r\n"}, larger},
      {"an endless chunked body", {chunked, "4000\r\n" + std::string(0x4000, 'x') + "\r\n"}, larger},
      {"endless trailers", {chunked + "1\r\nx\r\n0\r\n", "X-Trailer: a\r\n"}, larger},
      {"an endless body without a length", {page + "\r\n", "<p>"}, larger},
      {"endless header lines", {page, "X-Flood: a\r\n"}, headerTooLarge},
      {"one endless header line", {page + "X-Flood: ", "a"}, headerTooLarge},
      {"an endless status line", {"HTTP/1.1 200 ", "O"}, headerTooLarge},
      {"a redirect to a long location",
       {redirect("http://10.0.0.1/" + longPath), ""},
       "the page answered with a redirect to http://10.0.0.1/" + longPath.substr(0, 200 - 16) + "..."},
      {"a redirect with a terminal's control sequence",
       {redirect("http://10.0.0.1/\x1b[2J"), ""},
       "<shown> did not answer with a web page (bad value)"},
      {"a redirect with a tab and a non-ASCII character",
       {redirect("http://10.0.0.1/\t\xc3\xa9"), ""},
       R"(the page answered with a redirect to "http://10.0.0.1/\té")"},
      {"a page that drips its body", drip(page + "\r\n", "<input name=username>"), "no answer from <shown> within 1 s",
       kDripLimit},
      {"a page that drips its header", drip(page, "X-Drip: a\r\n"), "no answer from <shown> within 1 s", kDripLimit},
      {"a trailer line longer than a header may be",
       {chunked + "1\r\nx\r\n0\r\nX-Trailer: " + std::string(100000, 'a') + "\r\n\r\n", ""},
       "<shown> did not answer with a web page (field value too large)"},
  };
  for (const Case& c : cases) {
    auto server = RawAnswerServer::start(c.answer);
    ASSERT_TRUE(server.ok()) << server.error().text();
    std::string verdict = c.verdict;
    if (verdict.find("<shown>") != std::string::npos) {
      verdict.replace(verdict.find("<shown>"), 7, "127.0.0.1:" + std::to_string(server.value()->port()));
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorText(checkPortalPage(server.value()->url("/"), c.limit)), verdict) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.limit + 2s) << c.name;
    EXPECT_LE(server.value()->bytesSent(5s), (std::uint64_t{1} << 20) + kInFlight) << c.name;
  }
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
