#include "platform/default_gateway_rules.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

using Addresses = std::vector<std::string>;

constexpr const char* kIpv4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
    "                                                       \n";

// A listing as the kernel prints it, from "Iface Destination Gateway Flags Metric Mask" rows.
std::string ipv4Listing(const std::vector<std::string>& rows) {
  std::string listing = kIpv4Header;
  for (const std::string& row : rows) listing += row + "                                                  \n";
  return listing;
}

TEST(DefaultGatewayRules, Ipv4TakesGatewayRoutesToEverywhereByMetric) {
  const struct {
    const char* what;
    std::string listing;
    Addresses gateways;
  } cases[] = {
      {"one wired gateway",
       ipv4Listing({"eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0",
                    "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0"}),
       {"192.168.1.1"}},
      {"wired and wireless, the lower metric first, equal metrics in table order",
       ipv4Listing({"wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0",
                    "eth0\t00000000\t FE01A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0",
                    "eth1\t00000000\t020010AC\t0003\t0\t0\t600\t00000000\t0\t0\t0",
                    "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0",
                    "usb0\t00000000\t010010AC\t0003\t0\t0\t50\t00000000\t0\t0\t0"}),
       {"172.16.0.1", "192.168.1.254", "10.0.0.1", "172.16.0.2"}},
      {"no default route",
       ipv4Listing({"eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0",
                    "eth0\t0000FEA9\t00000000\t0001\t0\t0\t1000\t0000FFFF\t0\t0\t0"}),
       {}},
      {"a default route without a gateway, a half of everywhere, a route to one host",
       ipv4Listing({"ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0",
                    "tun0\t00000000\t0100080A\t0003\t0\t0\t0\t00000080\t0\t0\t0",
                    "eth0\t0A00000A\t0100000A\t0007\t0\t0\t0\tFFFFFFFF\t0\t0\t0",
                    "eth0\t00000000\t0100000A\t0001\t0\t0\t0\t00000000\t0\t0\t0"}),
       {}},
      {"malformed lines amid good ones",
       ipv4Listing({"eth0\t00000000\t0101A8C0", "eth0\t00000000\tC0A8010G\t0003\t0\t0\t0\t00000000\t0\t0\t0",
                    "eth0\t00000000\t0101A8C0\t0003\t0\t0\t-1\t00000000\t0\t0\t0",
                    "eth0\t00000000\t1C0A80101\t0003\t0\t0\t0\t00000000\t0\t0\t0", "", "garbage",
                    "eth1\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0"}),
       {"10.0.0.1"}},
      {"the last line without its newline",
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0",
       {"192.168.1.1"}},
      {"an empty file", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIpv4RouteTable(c.listing), c.gateways) << c.what;
}

TEST(DefaultGatewayRules, Ipv6TakesRoutesToEverywhereWithANextHopButNotALinkLocalOne) {
  const std::string kZero(32, '0');
  // Destination, prefix length, source, its prefix length, next hop, metric, refs, use, flags, interface.
  const auto route = [&](const std::string& destination, const char* length, const std::string& nextHop,
                         const char* metric, const char* device) {
    return destination + " " + length + " " + kZero + " 00 " + nextHop + " " + metric +
           " 00000001 00000000 00000003     " + device + "\n";
  };
  const struct {
    const char* what;
    std::string listing;
    Addresses gateways;
  } cases[] = {
      {"a router's global address, and the lo route that rejects",
       route("fd000000000000000000000000000000", "40", kZero, "00000100", "eth0") +
           route(kZero, "00", "fd000000000000000000000000000001", "00000400", "eth0") +
           route(kZero, "00", kZero, "ffffffff", "lo"),
       {"fd00::1"}},
      {"link-local next hops, as router advertisements give them, are left out",
       route(kZero, "00", "fe80000000000000021122fffe334455", "00000400", "eth0") +
           route(kZero, "00", "fe80000000000000021122fffe334466", "00000064", "wlan0"),
       {}},
      {"by metric, each address once",
       route(kZero, "00", "20010db8000000000000000000000001", "00000400", "eth0") +
           route(kZero, "00", "20010db8000000000000000000000002", "00000064", "eth1") +
           route(kZero, "00", "fe80000000000000021122fffe334455", "00000001", "eth2") +
           route(kZero, "00", "20010db8000000000000000000000001", "00000001", "eth3"),
       {"2001:db8::1", "2001:db8::2"}},
      {"routes to somewhere and malformed lines",
       route("20010db8000000000000000000000000", "20", "fd000000000000000000000000000001", "00000400", "eth0") +
           route(kZero, "80", "fd000000000000000000000000000001", "00000400", "eth0") +
           route(kZero, "00", "fd00000000000000000000000000001", "00000400", "eth0") +
           route(kZero, "00", "fd00000000000000000000000000000x", "00000400", "eth0") +
           route(kZero, "00", "fd000000000000000000000000000003", "ffffffffff", "eth0") + kZero + " 00 " + kZero +
           "\n" + route(kZero, "00", "FD000000000000000000000000000002", "00000400", "eth1"),
       {"fd00::2"}},
      {"an empty file", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIpv6RouteTable(c.listing), c.gateways) << c.what;
}

}  // namespace
}  // namespace portal
