#include "portal/portal_reachability.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

namespace portal {
namespace {

using std::chrono::milliseconds;

TEST(PortalReachabilityTest, TellsAPortThatTakesConnectionsFromOneThatDoesNot) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor listening(io, {asio::ip::make_address("127.0.0.1"), 0});
  const unsigned short open = listening.local_endpoint().port();
  // A port just given up is one nobody listens on.
  asio::ip::tcp::acceptor closing(io, {asio::ip::make_address("127.0.0.1"), 0});
  const unsigned short shut = closing.local_endpoint().port();
  closing.close();

  const std::string openPage = "http://127.0.0.1:" + std::to_string(open) + "/httpclient.html";
  EXPECT_TRUE(portalTakesConnections(openPage, milliseconds(2000)));
  EXPECT_TRUE(portalTakesConnections("http://localhost:" + std::to_string(open) + "/", milliseconds(2000)));
  EXPECT_FALSE(
      portalTakesConnections("http://127.0.0.1:" + std::to_string(shut) + "/httpclient.html", milliseconds(2000)));
  for (const char* unusable : {"", "127.0.0.1", "http://:8090/", "http://127.0.0.1:0/", "http://127.0.0.1:99999/",
                               "http://[::1/", "http://127.0.0.1:80x/"}) {
    EXPECT_FALSE(portalTakesConnections(unusable, milliseconds(500))) << unusable;
  }
}

}  // namespace
}  // namespace portal
