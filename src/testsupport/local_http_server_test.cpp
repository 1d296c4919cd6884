#include "testsupport/local_http_server.h"

#include <atomic>
#include <future>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "testsupport/http_test_client.h"

namespace portal {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

std::unique_ptr<LocalHttpServer> startServer() {
  auto server = LocalHttpServer::start(0);
  EXPECT_TRUE(server.ok()) << server.error().text();
  return std::move(server).value();
}

TEST(LocalHttpServerTest, AnswersEachKindOfRouteOnOneKeptAliveConnection) {
  auto server = startServer();
  server->serve("/page.html", "text/html", "<p>hello</p>");
  server->serveStatus("/gone", 404, "text/plain", "gone for good");
  server->redirect("/old", "/page.html");

  struct Case {
    std::string target;
    unsigned status;
    std::string contentType;
    std::string body;
  };
  const Case cases[] = {
      {"/page.html", 200, "text/html", "<p>hello</p>"},
      {"/page.html?x=1", 200, "text/html", "<p>hello</p>"},
      {"/gone", 404, "text/plain", "gone for good"},
      {"/old", 302, "text/plain; charset=utf-8", ""},
      {"/nowhere", 404, "text/plain; charset=utf-8", "not found"},
  };
  HttpTestClient client(server->port());
  for (const auto& c : cases) {
    auto response = client.send(http::verb::get, c.target);
    EXPECT_EQ(response.result_int(), c.status) << c.target;
    EXPECT_EQ(response[http::field::content_type], c.contentType) << c.target;
    EXPECT_EQ(response.body(), c.body) << c.target;
    EXPECT_TRUE(response.keep_alive()) << c.target;
  }
  EXPECT_EQ(client.send(http::verb::get, "/old")[http::field::location], "/page.html");
  EXPECT_EQ(server->url("/a?b"), "http://127.0.0.1:" + std::to_string(server->port()) + "/a?b");
}

TEST(LocalHttpServerTest, RecordsRequestsAndWaitsForOne) {
  auto server = startServer();
  server->handle("/echo", [](const HttpRequestRecord& request) {
    return HttpResponse(200, "text/plain", request.method + " " + request.body);
  });

  auto waiter = std::async(std::launch::async, [&] {
    return server->waitForRequest([](const HttpRequestRecord& r) { return r.method == "POST"; }, 30s);
  });
  HttpTestClient client(server->port());
  EXPECT_EQ(client.send(http::verb::get, "/echo?first").body(), "GET ");
  EXPECT_EQ(client.send(http::verb::post, "/echo", "a=1&b=%C3%A9", "application/x-www-form-urlencoded").body(),
            "POST a=1&b=%C3%A9");

  auto posted = waiter.get();
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(posted->target, "/echo");
  EXPECT_EQ(posted->body, "a=1&b=%C3%A9");
  EXPECT_EQ(posted->header("CONTENT-type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(posted->header("X-Missing").has_value());

  auto all = server->requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].target, "/echo?first");
  EXPECT_EQ(all[0].path(), "/echo");
  EXPECT_FALSE(server->waitForRequest([](const HttpRequestRecord& r) { return r.method == "PUT"; }, 10ms));
}

TEST(LocalHttpServerTest, DelayedAnswerDoesNotHoldUpOtherConnections) {
  auto server = startServer();
  server->serveDelayed("/slow", 2s, "text/plain", "late");
  server->serve("/fast", "text/plain", "quick");

  std::atomic<int> finished{0};
  auto slow = std::async(std::launch::async, [&] {
    HttpTestClient client(server->port());
    auto body = client.send(http::verb::get, "/slow").body();
    return std::make_pair(body, ++finished);
  });
  ASSERT_TRUE(server->waitForRequest([](const HttpRequestRecord& r) { return r.target == "/slow"; }, 30s));

  HttpTestClient client(server->port());
  EXPECT_EQ(client.send(http::verb::get, "/fast").body(), "quick");
  const int fastPlace = ++finished;

  auto [slowBody, slowPlace] = slow.get();
  EXPECT_EQ(slowBody, "late");
  EXPECT_EQ(fastPlace, 1);
  EXPECT_EQ(slowPlace, 2);
}

// The body of a GET of `target` from `address`:`port`.
std::string getFrom(const std::string& address, unsigned short port, const std::string& target) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4(address), port));
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, address);
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response.body();
}

TEST(LocalHttpServerTest, ListensOnTheAddressItIsGiven) {
  auto first = startServer();
  first->serve("/", "text/plain", "first");
  // The port is free on another loopback address only when the first server
  // holds it on 127.0.0.1 alone.
  auto second = LocalHttpServer::start(first->port(), "127.0.0.2");
  ASSERT_TRUE(second.ok()) << second.error().text();
  second.value()->serve("/", "text/plain", "second");
  const std::string port = std::to_string(first->port());
  EXPECT_EQ(second.value()->url("/a?b"), "http://127.0.0.2:" + port + "/a?b");
  EXPECT_EQ(getFrom("127.0.0.1", first->port(), "/"), "first");
  EXPECT_EQ(getFrom("127.0.0.2", first->port(), "/"), "second");

  auto named = LocalHttpServer::start(0, "localhost");
  ASSERT_FALSE(named.ok());
  EXPECT_NE(named.error().text().find("listen on localhost:0: "), std::string::npos) << named.error().text();
}

TEST(LocalHttpServerTest, BusyPortIsReportedAsError) {
  auto first = startServer();
  auto second = LocalHttpServer::start(first->port());
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().text().find("listen on 127.0.0.1:" + std::to_string(first->port())), std::string::npos);
}

}  // namespace
}  // namespace portal
