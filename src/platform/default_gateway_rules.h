#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace portal {

// Reading the default gateways out of route tables, kept apart from the
// platform choice so that the rules run on any machine. Any thread.

// A default route's next hop, as text, and the route's metric.
struct GatewayRoute {
  std::string address;
  std::uint64_t metric;
};

// The addresses of `routes` by metric, lowest first (equal metrics in the
// order given), each address once.
std::vector<std::string> gatewaysByMetric(std::vector<GatewayRoute> routes);

// The default gateways in a listing of Linux's /proc/net/route: the routes
// to 0.0.0.0/0 that go through a gateway (flag RTF_GATEWAY) other than
// 0.0.0.0, by metric. The kernel prints each address as the number its four
// bytes make in memory, which on the little-endian machines this is built
// for reads backwards ("0101A8C0" is 192.168.1.1). The header line and lines
// that do not parse are passed over.
std::vector<std::string> parseIpv4RouteTable(std::string_view listing);

// The same for /proc/net/ipv6_route: the routes to ::/0 with a next hop
// other than ::, by metric. A link-local next hop (fe80::/10) is left out:
// it is reachable only through the interface its route names, and the
// address is for a browser's address bar, which cannot name one.
std::vector<std::string> parseIpv6RouteTable(std::string_view listing);

}  // namespace portal
