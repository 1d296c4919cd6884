#include "platform/default_gateways.h"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/executable_lookup.h"
#include "platform/ip_address_rules.h"
#include "testsupport/run_program.h"

namespace portal {
namespace {

// The next hops of the default routes that `ip route show default` lists,
// in the form ours are written in, sorted.
std::vector<std::string> nextHopsFromIp(const std::vector<std::string>& args) {
  const ProgramOutput listed = runProgram("ip", args);
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  std::vector<std::string> hops;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word != "default") continue;
    while (words >> word && word != "via") {
    }
    if (!(words >> word)) continue;
    if (const auto ipv4 = parseIpv4(word)) {
      hops.push_back(ipv4Text(*ipv4));
    } else if (const auto ipv6 = parseIpv6(word); ipv6 && !isLinkLocal(*ipv6)) {
      hops.push_back(ipv6Text(*ipv6));
    }
  }
  std::sort(hops.begin(), hops.end());
  hops.erase(std::unique(hops.begin(), hops.end()), hops.end());
  return hops;
}

// This machine's own tables, read by another program through another
// interface of the kernel: the byte order and the columns must agree.
TEST(DefaultGateways, AreTheNextHopsOfTheDefaultRoutesIpListsIpv4First) {
  if (!lookupExecutable("ip").ok()) GTEST_SKIP() << "no ip command (iproute2)";
  const std::vector<std::string> gateways = defaultGateways();

  const auto firstIpv6 =
      std::find_if(gateways.begin(), gateways.end(), [](const std::string& address) { return !parseIpv4(address); });
  std::vector<std::string> ipv4(gateways.begin(), firstIpv6);
  std::vector<std::string> ipv6(firstIpv6, gateways.end());
  for (const std::string& address : ipv6) EXPECT_TRUE(parseIpv6(address)) << address;
  std::sort(ipv4.begin(), ipv4.end());
  std::sort(ipv6.begin(), ipv6.end());

  EXPECT_EQ(ipv4, nextHopsFromIp({"-4", "route", "show", "default"}));
  // The kernel's IPv6 listing holds every routing table.
  EXPECT_EQ(ipv6, nextHopsFromIp({"-6", "route", "show", "default", "table", "all"}));
}

}  // namespace
}  // namespace portal
