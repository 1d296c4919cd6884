#include "portal/portal_reachability.h"

#include <charconv>
#include <optional>
#include <string>

#include <boost/asio.hpp>

namespace portal {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

struct Endpoint {
  std::string host;  // an IPv6 address without its brackets
  std::string port;
};

std::optional<Endpoint> endpointOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::string_view name = url.substr(0, scheme);
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  Endpoint endpoint;
  std::string_view rest;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    endpoint.host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
  } else {
    const auto colon = authority.rfind(':');
    endpoint.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) rest = authority.substr(colon);
  }
  if (rest.starts_with(':')) {
    endpoint.port = rest.substr(1);
  } else if (rest.empty()) {
    endpoint.port = name == "https" ? "443" : "80";
  }
  unsigned number = 0;
  const char* end = endpoint.port.data() + endpoint.port.size();
  const auto [last, failed] = std::from_chars(endpoint.port.data(), end, number);
  if (endpoint.host.empty() || failed != std::errc() || last != end || number == 0 || number > 65535) {
    return std::nullopt;
  }
  return endpoint;
}

}  // namespace

bool portalTakesConnections(std::string_view url, std::chrono::milliseconds limit) {
  const std::optional<Endpoint> endpoint = endpointOf(url);
  if (!endpoint) return false;
  asio::io_context io;
  tcp::resolver resolver(io);
  tcp::socket socket(io);
  bool connected = false;
  resolver.async_resolve(endpoint->host, endpoint->port,
                         [&](const boost::system::error_code& failed, const tcp::resolver::results_type& found) {
                           if (failed) return;
                           asio::async_connect(socket, found,
                                               [&](const boost::system::error_code& refused, const tcp::endpoint&) {
                                                 connected = !refused;
                                               });
                         });
  io.run_for(limit);
  return connected;
}

}  // namespace portal
