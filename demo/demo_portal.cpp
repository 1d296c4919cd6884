// A stand-in for the gateway's login portal, for trying the program out by
// hand: it serves the login page on 127.0.0.1:8090 and prints one line per
// sign-in it receives. Runs until it is killed.
#include <cstdio>
#include <iostream>
#include <string>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "core/context.h"
#include "testsupport/portal_server.h"

namespace {

std::string quoted(const std::string& text) { return boost::json::serialize(boost::json::string(text)); }

}  // namespace

int main(int argc, char** argv) {
  const std::string pagePath = argc > 1 ? argv[1] : portal::demoPortalPagePath();
  auto server = portal::PortalServer::start(
      8090,
      [](const portal::PortalLogin& login) {
        std::cout << "received username=" << quoted(login.username) << " password=" << quoted(login.password)
                  << std::endl;
      },
      pagePath);
  if (!server.ok()) {
    std::cerr << "demo-portal: " << server.error().text() << std::endl;
    return 1;
  }
  std::cerr << "demo-portal: serving " << server.value()->pageUrl() << std::endl;
  portal::Context::background().wait();
}
