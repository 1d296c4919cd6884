#include "portal/portal_address.h"

#include <gtest/gtest.h>

#include "core/format.h"

namespace portal {
namespace {

TEST(PortalAddress, HostsAndWholeAddressesBecomeTheAddressABrowserShows) {
  const struct {
    const char* given;
    const char* address;
  } cases[] = {
      // A host alone, or with a port, is the login page on that host.
      {"10.0.0.1", "http://10.0.0.1:8090/httpclient.html"},
      {"10.0.0.1:8091", "http://10.0.0.1:8091/httpclient.html"},
      {"10.0.0.1:08091", "http://10.0.0.1:8091/httpclient.html"},
      {"10.0.0.1:80", "http://10.0.0.1/httpclient.html"},
      {"0.0.0.0", "http://0.0.0.0:8090/httpclient.html"},
      {"255.255.255.255:65535", "http://255.255.255.255:65535/httpclient.html"},
      {"Gateway.LAN", "http://gateway.lan:8090/httpclient.html"},
      {"gateway", "http://gateway:8090/httpclient.html"},
      {"gw-1.example.com:1", "http://gw-1.example.com:1/httpclient.html"},
      {"xn--bcher-kva.example", "http://xn--bcher-kva.example:8090/httpclient.html"},
      {"3com.example", "http://3com.example:8090/httpclient.html"},
      {"[fd00::1]", "http://[fd00::1]:8090/httpclient.html"},
      {"[FD00:0:0:0:0:0:0:1]:8443", "http://[fd00::1]:8443/httpclient.html"},
      {"[::ffff:192.168.1.1]", "http://[::ffff:c0a8:101]:8090/httpclient.html"},
      {"[2001:db8:0:0:1:0:0:1]", "http://[2001:db8::1:0:0:1]:8090/httpclient.html"},
      {"[fec0::1]", "http://[fec0::1]:8090/httpclient.html"},
      // A whole address stands, in the form a browser writes it.
      {"http://10.0.0.1:8090/httpclient.html", "http://10.0.0.1:8090/httpclient.html"},
      {"HTTPS://Portal.Example.COM/Login/Page.html?Next=%2Fhome&x=1",
       "https://portal.example.com/Login/Page.html?Next=%2Fhome&x=1"},
      {"http://10.0.0.1", "http://10.0.0.1/"},
      {"http://10.0.0.1?x=1", "http://10.0.0.1/?x=1"},
      {"http://10.0.0.1:80/a", "http://10.0.0.1/a"},
      {"https://10.0.0.1:443/a", "https://10.0.0.1/a"},
      {"https://10.0.0.1:80/a", "https://10.0.0.1:80/a"},
      {"http://[fd00::0001]:8090/", "http://[fd00::1]:8090/"},
      {"http://gw/a/b.c/..d/.e/~f/g:h@i/(j)!$&'*+,;=k?l=/m?n:@",
       "http://gw/a/b.c/..d/.e/~f/g:h@i/(j)!$&'*+,;=k?l=/m?n:@"},
      {"http://gw/x?q=..", "http://gw/x?q=.."},
      {"http://gw/a/", "http://gw/a/"},
  };
  for (const auto& c : cases) {
    const Result<std::string> address = portalAddress(c.given);
    ASSERT_TRUE(address.ok()) << c.given << ": " << address.error().text();
    EXPECT_EQ(address.value(), c.address) << c.given;
  }
}

TEST(PortalAddress, RefusesWhatABrowserWouldReadDifferentlyAndSaysWhy) {
  const std::string kNotAHost = " is not a host name or IP address";
  const std::string kPort = "the port must be a number from 1 to 65535";
  const std::string kPathNeedsScheme = "an address with a path must begin with http:// or https://";
  const std::string kBrackets = "an IPv6 address must be in brackets, as in [fd00::1]";
  const std::string kUser = "a user name or password (\"user@\") cannot be part of it";
  const std::string kBlank = "it holds a space or a control character";
  const std::string kDots = "the path must not have \".\" or \"..\" segments";
  const std::string kScheme = "only http:// and https:// addresses can be used";
  const struct {
    std::string given;
    std::string reason;
  } cases[] = {
      {"", "it is empty"},
      {" 10.0.0.1", kBlank},
      {"10.0.0.1 ", kBlank},
      {"http://gw/a b", kBlank},
      {"http://gw/a\tb", kBlank},
      {"gw\x7F", kBlank},
      {std::string("gw\0", 3), kBlank},
      {"gw\xC3", "it is not valid UTF-8"},
      // Hosts.
      {":8090", "it has no host"},
      {"http://:8090/", "it has no host"},
      {"http:///httpclient.html", "it has no host"},
      {"10.0.0.256", "\"10.0.0.256\"" + kNotAHost},
      {"10.0.0", "\"10.0.0\"" + kNotAHost},
      {"10.0.0.1.2", "\"10.0.0.1.2\"" + kNotAHost},
      {"010.0.0.1", "\"010.0.0.1\"" + kNotAHost},
      {"167772161", "\"167772161\"" + kNotAHost},
      {"gw.0x1", "\"gw.0x1\"" + kNotAHost},
      {"-gw.lan", "\"-gw.lan\"" + kNotAHost},
      {"gw-.lan", "\"gw-.lan\"" + kNotAHost},
      {"gw..lan", "\"gw..lan\"" + kNotAHost},
      {"gw.lan.", "\"gw.lan.\"" + kNotAHost},
      {".gw", "\".gw\"" + kNotAHost},
      {"gw_1.lan", "\"gw_1.lan\"" + kNotAHost},
      {"http://gw\\x/", "\"gw\\\\x\"" + kNotAHost},
      {"http://gw%41/", "\"gw%41\"" + kNotAHost},
      {std::string(64, 'a'), quote(std::string(64, 'a')) + kNotAHost},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd'),
       quote(std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
             std::string(63, 'd')) +
           kNotAHost},
      {"bücher.example", "\"bücher.example\"" + kNotAHost + " (give a name in another script in its xn-- form)"},
      {"fd00::1", kBrackets},
      {"fd00::1:8090", kBrackets},
      {"http://fd00::1/", kBrackets},
      {"a:b:c", "\"a:b:c\"" + kNotAHost},
      {"[fd00::1", "\"[fd00::1\"" + kNotAHost},
      {"[fd00::1]8090", "\"[fd00::1]8090\"" + kNotAHost},
      {"[fd00::g]", "\"[fd00::g]\"" + kNotAHost},
      {"[10.0.0.1]", "\"[10.0.0.1]\"" + kNotAHost},
      {"[fe80::1%25eth0]", "\"[fe80::1%25eth0]\"" + kNotAHost},
      {"[]", "\"[]\"" + kNotAHost},
      {"[fe80::1]",
       "the link-local address \"[fe80::1]\" cannot be used: a browser cannot say which interface it is on"},
      {"[FEBF::1]:8090",
       "the link-local address \"[FEBF::1]\" cannot be used: a browser cannot say which interface it is on"},
      // Ports.
      {"gw:", kPort},
      {"gw:0", kPort},
      {"gw:65536", kPort},
      {"gw:99999999999999999999", kPort},
      {"gw:-1", kPort},
      {"gw:+80", kPort},
      {"gw:8o90", kPort},
      {"[fd00::1]:", kPort},
      {"http://gw:/", kPort},
      // Schemes, credentials and what belongs only in a whole address.
      {"ftp://gw/", kScheme},
      {"file:///etc/passwd", kScheme},
      {"http:/gw", kPathNeedsScheme},
      {"://gw", kScheme},
      {"httpx://gw", kScheme},
      {"user@gw", kUser},
      {"http://user:secret@gw/", kUser},
      {"http://@gw/", kUser},
      {"gw/httpclient.html", kPathNeedsScheme},
      {"gw?x", kPathNeedsScheme},
      {"gw#x", kPathNeedsScheme},
      {"http://gw/#top", "a fragment (\"#...\") cannot be part of it"},
      // Paths and queries.
      {"http://gw/ä", "the character 'ä' must be written %-escaped"},
      {"http://gw/\u00a0", "the character '\\u00a0' must be written %-escaped"},
      {"http://gw/a\"b", "the character '\"' must be written %-escaped"},
      {"http://gw/a\\b", "the character '\\\\' must be written %-escaped"},
      {"http://gw/a<b", "the character '<' must be written %-escaped"},
      {"http://gw/?a=`b`", "the character '`' must be written %-escaped"},
      {"http://gw/a{b}", "the character '{' must be written %-escaped"},
      {"http://gw/a|b", "the character '|' must be written %-escaped"},
      {"http://gw/%", "a \"%\" must begin an escape of two hex digits, as in %20"},
      {"http://gw/%2", "a \"%\" must begin an escape of two hex digits, as in %20"},
      {"http://gw/%zz", "a \"%\" must begin an escape of two hex digits, as in %20"},
      {"http://gw/a/./b", kDots},
      {"http://gw/a/..", kDots},
      {"http://gw/a/%2E%2e/b", kDots},
      {"http://gw/.%2E?x", kDots},
  };
  for (const auto& c : cases) {
    const Result<std::string> address = portalAddress(c.given);
    ASSERT_FALSE(address.ok()) << c.given << " gave " << address.value();
    EXPECT_EQ(address.error().text(), "invalid portal address " + quote(c.given) + ": " + c.reason) << c.given;
  }
}

TEST(PortalAddress, TheErrorQuotesWhatWasGivenAsMessagesDo) {
  EXPECT_EQ(portalAddress("gw\t1").error().text(),
            "invalid portal address \"gw\\t1\": it holds a space or a control character");
  EXPECT_EQ(portalAddress("\"gw\"").error().text(),
            "invalid portal address \"\\\"gw\\\"\": \"\\\"gw\\\"\" is not a host name or IP address");
}

TEST(PortalAddress, TheBuiltInAddressIsTheLoginPageOnTheBuiltInHost) {
  const std::string builtIn = portalUrl();
  ASSERT_TRUE(builtIn.starts_with("http://")) << builtIn;
  ASSERT_TRUE(builtIn.ends_with(":8090/httpclient.html")) << builtIn;
  const std::string host = builtIn.substr(7, builtIn.size() - 7 - std::string(":8090/httpclient.html").size());
  // It is already in the form portalAddress gives.
  EXPECT_EQ(portalAddress(builtIn).value(), builtIn);

  EXPECT_TRUE(isBuiltInPortal(host));
  EXPECT_TRUE(isBuiltInPortal(host + ":8090"));
  EXPECT_TRUE(isBuiltInPortal("HTTP://" + host + ":8090/httpclient.html"));
  EXPECT_FALSE(isBuiltInPortal(host + ":8091"));
  EXPECT_FALSE(isBuiltInPortal("https://" + host + ":8090/httpclient.html"));
  EXPECT_FALSE(isBuiltInPortal("http://" + host + ":8090/other.html"));
  EXPECT_FALSE(isBuiltInPortal("not a host"));
}

TEST(PortalAddress, ADocumentIsAtThePortalOnItsHostAndPortOrMovedToHttpsThere) {
  const struct {
    const char* portal;
    const char* document;
    bool atPortal;
  } cases[] = {
      {"http://10.0.0.1:8090/httpclient.html", "http://10.0.0.1:8090/httpclient.html", true},
      {"http://10.0.0.1:8090/httpclient.html", "http://10.0.0.1:8090/userportal/login.html?x=1#top", true},
      {"http://10.0.0.1:8090/httpclient.html", "http://10.0.0.1:8090", true},
      {"http://10.0.0.1:8090/httpclient.html", "HTTP://10.0.0.1:8090/", true},
      // A gateway may send its visitors on to its https:// page.
      {"http://10.0.0.1:8090/httpclient.html", "https://10.0.0.1:8090/httpclient.html", true},
      {"http://10.0.0.1:8090/httpclient.html", "https://10.0.0.1/httpclient.html", true},
      {"http://10.0.0.1:8090/httpclient.html", "https://10.0.0.1:8443/", true},
      {"http://gw.example.org/", "http://GW.example.org:80/x", true},
      {"https://gw.example.org/login", "https://gw.example.org:443/other", true},
      {"http://[fd00::1]:8090/httpclient.html", "http://[fd00::1]:8090/httpclient.html", true},
      // Another host, port or scheme.
      {"http://10.0.0.1:8090/httpclient.html", "http://10.0.0.2:8090/httpclient.html", false},
      {"http://10.0.0.1:8090/httpclient.html", "http://10.0.0.1:8091/httpclient.html", false},
      {"http://10.0.0.1:8090/httpclient.html", "http://10.0.0.1/httpclient.html", false},
      {"http://10.0.0.1:8090/httpclient.html", "http://10.0.0.10:8090/", false},
      {"http://10.0.0.1:8090/httpclient.html", "http://10.0.0.1.evil.example:8090/", false},
      {"https://gw.example.org/login", "http://gw.example.org/login", false},
      {"https://gw.example.org/login", "https://gw.example.org:8443/login", false},
      {"http://[fd00::1]:8090/httpclient.html", "http://[fd00::2]:8090/httpclient.html", false},
      // What stands before an "@" is a user name, not the host.
      {"http://10.0.0.1:8090/httpclient.html", "http://10.0.0.1:8090@evil.example:8090/", false},
      {"http://10.0.0.1:8090/httpclient.html", "http://evil.example@10.0.0.1:8090/", true},
      // The browser's own pages, and addresses that are not a page's.
      {"http://10.0.0.1:8090/httpclient.html", "about:blank", false},
      {"http://10.0.0.1:8090/httpclient.html", "chrome-error://chromewebdata/", false},
      {"http://10.0.0.1:8090/httpclient.html", "data:text/html,<input name=password>", false},
      {"http://10.0.0.1:8090/httpclient.html", "file:///10.0.0.1:8090/httpclient.html", false},
      {"http://10.0.0.1:8090/httpclient.html", "", false},
      {"http://10.0.0.1:8090/httpclient.html", "http://10.0.0.1:x/", false},
      {"http://10.0.0.1:8090/httpclient.html", "http:///httpclient.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAtPortal(c.portal, c.document), c.atPortal) << c.portal << " " << c.document;
}

}  // namespace
}  // namespace portal
