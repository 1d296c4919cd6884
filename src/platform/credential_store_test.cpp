#include "platform/credential_store.h"

#include <cstddef>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/credential_store_fixture.h"

namespace portal {
namespace {

using namespace std::string_literals;

// Each platform's cases run in its store's suite: on Windows that one takes
// turns with Credential Manager (see testsupport/credential_store_fixture.h).
#ifdef _WIN32
#define STORE_TEST(name) TEST_F(WindowsCredentialStore, name)
// Credential Manager keeps a password of 2,560 bytes at most, which is
// 1,280 characters in the UTF-16 it keeps them in.
constexpr std::size_t kLongPassword = 1000;
#else
#define STORE_TEST(name) TEST_F(SecretServiceStore, name)
constexpr std::size_t kLongPassword = 8000;
#endif

const std::string kPortal = "http://192.168.1.1:8090/httpclient.html";

// The tests' store can keep credentials: on Linux the private keyring has
// its default collection unlocked; on Windows the logon session keeps them.
STORE_TEST(IsWritable) {
  const Error unusable = credentialStoreWritable();
  EXPECT_FALSE(unusable) << unusable.text();
}

STORE_TEST(KeepsEveryTextExactly) {
  struct Case {
    const char* what;
    std::string portal;
    std::string username;
    std::string password;
  };
  const Case cases[] = {
      {"plain", kPortal, "alice", "secret"},
      {"quotes and backslashes", "http://10.0.0.1/login?a=\"b\"&c=\\d", "o\"brien\\", "p\"a\\ss'w\\\"ord"},
      {"emoji and euro", "http://192.168.1.1:8090/€/登录.html", "Zoë 😀", "€uro 😀🔑 ß"},
      {"control characters", kPortal + "\t\x01", "tab\there\nline\x01\x1f\x7f", "nul\0inside\x7f\r\n\x1b[0m"s},
      {"spaces only", " ", " ", "  "},
      {"empty", kPortal + "#empty", "", ""},
      {"long", kPortal + "#long", std::string(500, 'u'), std::string(kLongPassword, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store(c.portal, {c.username, c.password});
    const std::optional<StoredCredentials> kept = read(c.portal);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->username, c.username);
    EXPECT_EQ(kept->password, c.password);
    EXPECT_TRUE(remove(c.portal));
  }
}

STORE_TEST(ReplacesAndRemovesWhatWasKeptForOnePortalOnly) {
  // Portals one character apart are different portals.
  const std::string neighbour = kPortal.substr(0, kPortal.size() - 1);
  store(neighbour, {"carol", "neighbour's"});

  store(kPortal, {"alice", "first"});
  store(kPortal, {"alice", "second"});
  std::optional<StoredCredentials> kept = read(kPortal);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->password, "second");
  // Another user name replaces the first one's entry too.
  store(kPortal, {"bob", "third"});
  kept = read(kPortal);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->username, "bob");
  EXPECT_EQ(kept->password, "third");

  EXPECT_TRUE(remove(kPortal));
  EXPECT_FALSE(read(kPortal).has_value());
  EXPECT_FALSE(remove(kPortal));

  kept = read(neighbour);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->username, "carol");
  EXPECT_TRUE(remove(neighbour));
}

STORE_TEST(ReadsNothingWhereNothingIsKept) {
  EXPECT_FALSE(read("http://192.0.2.1/never-stored.html").has_value());
  EXPECT_FALSE(remove("http://192.0.2.1/never-stored.html"));
}

}  // namespace
}  // namespace portal
