#include "platform/ip_address_rules.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

TEST(IpAddressRules, Ipv4IsADottedQuadOfDecimalBytesWithoutLeadingZeros) {
  const struct {
    const char* text;
    std::optional<Ipv4Address> address;
  } cases[] = {
      {"192.168.1.1", Ipv4Address{192, 168, 1, 1}},
      {"0.0.0.0", Ipv4Address{0, 0, 0, 0}},
      {"255.255.255.255", Ipv4Address{255, 255, 255, 255}},
      {"10.0.0.256", std::nullopt},
      {"10.0.0.1000", std::nullopt},
      {"10.0.0.01", std::nullopt},
      {"10.0.0", std::nullopt},
      {"10.0.0.1.", std::nullopt},
      {"10..0.1", std::nullopt},
      {".10.0.0.1", std::nullopt},
      {"10.0.0.1 ", std::nullopt},
      {"10.0.0.+1", std::nullopt},
      {"0x0a.0.0.1", std::nullopt},
      {"167772161", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseIpv4(c.text), c.address) << c.text;
    if (c.address) {
      EXPECT_EQ(ipv4Text(*c.address), c.text);
    }
  }
}

TEST(IpAddressRules, Ipv6TakesEveryStandardFormAndWritesTheShortOne) {
  const struct {
    const char* text;
    const char* written;  // nullptr: refused
  } cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"FD00:0000:0000:0000:0000:0000:0000:0001", "fd00::1"},
      {"fd00:0:0:0:0:0:0:1", "fd00::1"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"2001:db8:0:1:0:0:0:0", "2001:db8:0:1::"},
      {"::ffff:192.168.1.1", "::ffff:c0a8:101"},
      {"1:2:3:4:5:6:10.0.0.1", "1:2:3:4:5:6:a00:1"},
      {"::10.0.0.1", "::a00:1"},
      {"fe80::abcd:ef01", "fe80::abcd:ef01"},
      {"", nullptr},
      {":", nullptr},
      {":::", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7:8::", nullptr},
      {"::1:2:3:4:5:6:7:8", nullptr},
      {"1::2::3", nullptr},
      {":1::2", nullptr},
      {"1::2:", nullptr},
      {"12345::1", nullptr},
      {"g::1", nullptr},
      {"10.0.0.1", nullptr},
      {"10.0.0.1::", nullptr},
      {"::10.0.0.1:1", nullptr},
      {"::10.0.0.01", nullptr},
      {"1:2:3:4:5:6:7:10.0.0.1", nullptr},
      {"fe80::1%eth0", nullptr},
      {"[::1]", nullptr},
      {" ::1", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<Ipv6Address> address = parseIpv6(c.text);
    ASSERT_EQ(address.has_value(), c.written != nullptr) << c.text;
    if (address) {
      EXPECT_EQ(ipv6Text(*address), c.written) << c.text;
    }
  }
}

TEST(IpAddressRules, LinkLocalIsFe80To10) {
  EXPECT_TRUE(isLinkLocal(*parseIpv6("fe80::1")));
  EXPECT_TRUE(isLinkLocal(*parseIpv6("febf:ffff::1")));
  EXPECT_FALSE(isLinkLocal(*parseIpv6("fec0::1")));
  EXPECT_FALSE(isLinkLocal(*parseIpv6("fe7f::1")));
  EXPECT_FALSE(isLinkLocal(*parseIpv6("fd00::1")));
}

}  // namespace
}  // namespace portal
