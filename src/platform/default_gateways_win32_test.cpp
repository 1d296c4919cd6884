#include "platform/default_gateways.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/default_gateway_rules.h"
#include "platform/file.h"
#include "platform/ip_address_rules.h"

namespace portal {
namespace {

// The machine's routes are whatever they are: the reading must come back,
// with addresses, IPv4 first.
TEST(DefaultGateways, AreAddressesIpv4FirstAndUnderWineTheHostsGateways) {
  const std::vector<std::string> gateways = defaultGateways();
  const auto firstIpv6 =
      std::find_if(gateways.begin(), gateways.end(), [](const std::string& address) { return !parseIpv4(address); });
  for (auto it = firstIpv6; it != gateways.end(); ++it) {
    const auto ipv6 = parseIpv6(*it);
    ASSERT_TRUE(ipv6) << *it;
    EXPECT_FALSE(isLinkLocal(*ipv6)) << *it;
    EXPECT_EQ(ipv6Text(*ipv6), *it);
  }

  // Under Wine they are the host's, whose own listing can be read through
  // the drive that maps the host's root: the same IPv4 gateways, whatever
  // their order by Windows' metrics.
  if (Result<std::string> hostRoutes = readWholeFile("Z:\\proc\\net\\route"); hostRoutes.ok()) {
    std::vector<std::string> ipv4(gateways.begin(), firstIpv6);
    std::vector<std::string> onHost = parseIpv4RouteTable(hostRoutes.value());
    std::sort(ipv4.begin(), ipv4.end());
    std::sort(onHost.begin(), onHost.end());
    EXPECT_EQ(ipv4, onHost);
  }
}

}  // namespace
}  // namespace portal
