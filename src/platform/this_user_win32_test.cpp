#include "platform/this_user_win32.h"

#include <windows.h>
#include <lmcons.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system_message.h"
#include "platform/utf16.h"

namespace portal {
namespace {

// The SID that the account database gives for this user's name: found
// another way than through the process's token.
std::vector<unsigned char> sidOfUserName() {
  wchar_t name[UNLEN + 1] = {};
  DWORD nameSize = UNLEN + 1;
  EXPECT_TRUE(GetUserNameW(name, &nameSize));
  DWORD sidSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use{};
  LookupAccountNameW(nullptr, name, nullptr, &sidSize, nullptr, &domainSize, &use);
  std::vector<unsigned char> sid(sidSize);
  std::wstring domain(domainSize, L'\0');
  EXPECT_TRUE(LookupAccountNameW(nullptr, name, sid.data(), &sidSize, domain.data(), &domainSize, &use))
      << fromWide(name) << ": " << GetLastError();
  return sid;
}

std::unique_ptr<void, HLOCAL (*)(HLOCAL)> sidFromText(const wchar_t* text) {
  PSID sid = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << fromWide(text);
  return {sid, LocalFree};
}

TEST(WindowsThisUser, IsTheAccountOfThisUsersNameAndOfThisProcess) {
  const Result<Sid> user = thisUserSid();
  ASSERT_TRUE(user.ok()) << user.error().text();
  const std::vector<unsigned char> named = sidOfUserName();
  EXPECT_EQ(user.value().bytes, named);
  EXPECT_TRUE(user.value().is(const_cast<unsigned char*>(named.data())));
  EXPECT_EQ(user.value().text.rfind(L"S-1-5-", 0), 0u) << fromWide(user.value().text);
  EXPECT_TRUE(user.value().is(sidFromText(user.value().text.c_str()).get()));
  EXPECT_FALSE(user.value().is(sidFromText(L"S-1-5-18").get()));  // the system

  const Result<Sid> process = processUserSid(GetCurrentProcessId());
  ASSERT_TRUE(process.ok()) << process.error().text();
  EXPECT_EQ(process.value(), user.value());

  // The owner this process's new objects get when nothing says otherwise:
  // the user, or a group of the user's (an elevated administrator's).
  const Result<Sid> owner = thisUserDefaultOwnerSid();
  ASSERT_TRUE(owner.ok()) << owner.error().text();
  EXPECT_EQ(owner.value().text.rfind(L"S-1-5-", 0), 0u) << fromWide(owner.value().text);
  EXPECT_TRUE(owner.value().is(sidFromText(owner.value().text.c_str()).get()));
}

// Failures name the call; their cause is the system's message alone.
TEST(WindowsThisUser, AFailureNamesTheCallAndCarriesTheSystemMessage) {
  const Result<Sid> idle = processUserSid(0);  // the idle process, which no one may open
  ASSERT_FALSE(idle.ok());
  EXPECT_EQ(idle.error().text(), "OpenProcess: " + systemMessage(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(idle.error().cause().text(), systemMessage(ERROR_INVALID_PARAMETER));

  const Result<SecurityDescriptor> unfit = SecurityDescriptor::fromSddl(L"D:(not an entry)");
  ASSERT_FALSE(unfit.ok());
  EXPECT_FALSE(unfit.error().cause().text().empty());
  EXPECT_EQ(unfit.error().text(),
            "ConvertStringSecurityDescriptorToSecurityDescriptor: " + unfit.error().cause().text());
}

TEST(WindowsSecurityDescriptor, HoldsWhatItsTextSaysAndMovesToItsNewOwner) {
  const std::wstring sddl = L"O:SYD:P(A;;GA;;;SY)";
  Result<SecurityDescriptor> made = SecurityDescriptor::fromSddl(sddl);
  ASSERT_TRUE(made.ok()) << made.error().text();
  SecurityDescriptor descriptor = std::move(made.value());
  EXPECT_EQ(made.value().get(), nullptr);  // NOLINT(bugprone-use-after-move)
  ASSERT_NE(descriptor.get(), nullptr);
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor.get(), SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr));
  EXPECT_EQ(fromWide(text), fromWide(sddl));
  LocalFree(text);

  void* const held = descriptor.get();
  SecurityDescriptor none;
  EXPECT_EQ(none.get(), nullptr);
  none = std::move(descriptor);
  EXPECT_EQ(none.get(), held);
  EXPECT_EQ(descriptor.get(), nullptr);  // NOLINT(bugprone-use-after-move): moved from, it holds none
}

}  // namespace
}  // namespace portal
