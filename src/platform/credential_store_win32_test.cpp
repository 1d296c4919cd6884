#include "platform/credential_store.h"

#include <windows.h>
#include <wincred.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/utf16.h"
#include "testsupport/credential_store_fixture.h"

namespace portal {
namespace {

using namespace std::string_literals;

const std::string kPortal = "http://192.168.1.1:8090/httpclient.html";

// A generic credential as another program writes it, its password blob as
// given.
bool writeAsAnotherProgram(std::wstring target, std::wstring username, std::vector<BYTE> blob) {
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = username.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = blob.data();
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  return CredWriteW(&credential, 0) != FALSE;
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
