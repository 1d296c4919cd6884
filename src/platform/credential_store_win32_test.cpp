#include "platform/credential_store.h"

#include <windows.h>
#include <wincred.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/utf16.h"

namespace portal {
namespace {

using namespace std::string_literals;

const std::string kPortal = "http://192.168.1.1:8090/httpclient.html";

// Wine keeps credentials in the test prefix's registry, as Windows keeps
// them for the user.
class WindowsCredentialStore : public ::testing::Test {
 protected:
  static std::optional<StoredCredentials> read(const std::string& portal) {
    Result<std::optional<StoredCredentials>> read = readStoredCredentials(portal);
    EXPECT_TRUE(read.ok()) << read.error().text();
    return read.ok() ? read.value() : std::nullopt;
  }
  static void store(const std::string& portal, const StoredCredentials& credentials) {
    const Error failed = storeCredentials(portal, credentials);
    EXPECT_FALSE(failed) << failed.text();
  }
  static bool remove(const std::string& portal) {
    const Result<bool> removed = removeStoredCredentials(portal);
    EXPECT_TRUE(removed.ok()) << removed.error().text();
    return removed.ok() && removed.value();
  }
  static int removeAll() {
    const Result<int> removed = removeAllStoredCredentials();
    EXPECT_TRUE(removed.ok()) << removed.error().text();
    return removed.ok() ? removed.value() : -1;
  }
  // A generic credential as another program writes it, its password blob
  // as given.
  static bool writeAsAnotherProgram(std::wstring target, std::wstring username, std::vector<BYTE> blob) {
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = username.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&credential, 0) != FALSE;
  }
};

TEST_F(WindowsCredentialStore, IsWritableInThisLogonSession) {
  const Error unusable = credentialStoreWritable();
  EXPECT_FALSE(unusable) << unusable.text();
}

TEST_F(WindowsCredentialStore, KeepsEveryTextExactly) {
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
      {"long", kPortal + "#long", std::string(500, 'u'), std::string(1000, 'p')},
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

TEST_F(WindowsCredentialStore, IsTheGenericCredentialTheUserSees) {
  store(kPortal, {"alice", "pässword"});
  CREDENTIALW* credential = nullptr;
  ASSERT_TRUE(CredReadW(toWide("portal-login:" + kPortal).c_str(), CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(fromWide(credential->UserName), "alice");
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  // The password in UTF-16, as Credential Manager writes one edited there.
  const std::wstring expected = toWide("pässword");
  ASSERT_EQ(credential->CredentialBlobSize, expected.size() * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(credential->CredentialBlob), expected.size()), expected);
  CredFree(credential);
  EXPECT_EQ(storedCredentialsLocation(kPortal),
            "Windows Credential Manager, \"Windows Credentials\", portal-login:" + kPortal);
  EXPECT_TRUE(remove(kPortal));
}

TEST_F(WindowsCredentialStore, ReplacesAndRemovesWhatWasKeptForOnePortalOnly) {
  const std::string neighbour = kPortal.substr(0, kPortal.size() - 1);
  store(neighbour, {"carol", "neighbour's"});

  store(kPortal, {"alice", "first"});
  store(kPortal, {"bob", "second"});
  std::optional<StoredCredentials> kept = read(kPortal);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->username, "bob");
  EXPECT_EQ(kept->password, "second");

  EXPECT_TRUE(remove(kPortal));
  EXPECT_FALSE(read(kPortal).has_value());
  EXPECT_FALSE(remove(kPortal));

  kept = read(neighbour);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->username, "carol");
  EXPECT_TRUE(remove(neighbour));
}

TEST_F(WindowsCredentialStore, ReadsNothingWhereNothingIsKept) {
  EXPECT_FALSE(read("http://192.0.2.1/never-stored.html").has_value());
  EXPECT_FALSE(remove("http://192.0.2.1/never-stored.html"));
}

TEST_F(WindowsCredentialStore, RemovesWhatIsKeptForEveryPortalAndNothingElse) {
  // Whatever a failed test before this one left.
  removeAll();
  const std::string secondPortal = "http://10.0.0.1/login.html";
  store(kPortal, {"alice", "first"});
  store(secondPortal, {"bob", "second"});
  // Another program's, whose target name holds this program's beginning, but not at its start.
  const std::wstring otherTarget = toWide("other-program:portal-login:" + kPortal);
  ASSERT_TRUE(writeAsAnotherProgram(otherTarget, L"carol", {'o', 0, 'k', 0}));

  EXPECT_EQ(removeAll(), 2);
  EXPECT_FALSE(read(kPortal).has_value());
  EXPECT_FALSE(read(secondPortal).has_value());
  CREDENTIALW* kept = nullptr;
  EXPECT_TRUE(CredReadW(otherTarget.c_str(), CRED_TYPE_GENERIC, 0, &kept));
  CredFree(kept);
  EXPECT_EQ(removeAll(), 0);
  EXPECT_TRUE(CredDeleteW(otherTarget.c_str(), CRED_TYPE_GENERIC, 0));
}

TEST_F(WindowsCredentialStore, RefusesWhatItCannotKeepOrRead) {
  EXPECT_EQ(storeCredentials(kPortal, {"a\0b"s, "password"}).text(),
            "the user name cannot be kept in Windows Credential Manager: it holds a NUL character or bytes that are "
            "not UTF-8");
  EXPECT_EQ(storeCredentials(kPortal, {"alice", "\xff"}).text(),
            "the password cannot be kept in Windows Credential Manager: it holds bytes that are not UTF-8");
  EXPECT_FALSE(read(kPortal).has_value());

  // A password of an odd number of bytes, written by another program, is
  // no UTF-16 text.
  ASSERT_TRUE(writeAsAnotherProgram(toWide("portal-login:" + kPortal), L"alice", {'a', 'b', 'c'}));
  EXPECT_EQ(readStoredCredentials(kPortal).error().text(),
            "the password that Windows Credential Manager keeps under portal-login:" + kPortal +
                " is not text this program wrote; store it again");
  EXPECT_TRUE(remove(kPortal));
}

}  // namespace
}  // namespace portal
