#include "testsupport/portal_server.h"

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
  const Case cases[] = {
      {"", {}},
      {"username=alice&password=s3cret", {{"username", "alice"}, {"password", "s3cret"}}},
      {"username=J%C3%BCrgen+M&password=a%2Bb%26c%3Dd", {{"username", "J\xC3\xBCrgen M"}, {"password", "a+b&c=d"}}},
      {"username=&password", {{"username", ""}, {"password", ""}}},
      {"a=%zz%4&&b=%41%", {{"a", "%zz%4"}, {"b", "A%"}}},
      {"a=1&a=2", {{"a", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeFormFields(c.body), c.fields) << c.body;
}

TEST(PortalServerTest, ServesThePageAndTakesSignInPosts) {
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

  EXPECT_EQ(client.send(http::verb::get, "/login.xml").result_int(), 405u);
  EXPECT_FALSE(server.waitForLogin(10ms));

  auto reply = client.send(http::verb::post, "/login.xml", "username=b%C3%B6b&password=p+w",
                           "application/x-www-form-urlencoded");
  EXPECT_EQ(reply.result_int(), 200u);
  auto login = server.waitForLogin(10s);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->username,
            "b\xC3\xB6"
            "b");
  EXPECT_EQ(login->password, "p w");
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].username, login->username);
  }
  EXPECT_EQ(server.logins().size(), 1u);
}

TEST(PortalServerTest, MissingPageIsAnError) {
  auto started = PortalServer::start(0, {}, demoPortalPagePath() + ".missing");
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().text().find("httpclient.html.missing"), std::string::npos);
}

}  // namespace
}  // namespace portal
