#include "platform/user_channel.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/handle_win32.h"
#include "platform/utf16.h"

namespace portal {
namespace {

std::wstring userSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  const Handle ownedToken(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, info.data(), size, &size));
  LPWSTR text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &text));
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

std::wstring sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"(no SID)";
  std::wstring out = text;
  LocalFree(text);
  return out;
}

TEST(WindowsUserChannel, ThePipeIsNamedForTheUserAndOpenToTheUserAlone) {
  // Unique to this process, so that test runs side by side do not meet.
  const std::string name = "portal-login-test-" + std::to_string(std::random_device()());
  Result<UserChannelServer> server = UserChannelServer::open(name, [](const std::string&) { return "ok"; });
  ASSERT_TRUE(server.ok()) << server.error().text();
  const std::wstring sid = userSid();
  EXPECT_EQ(server.value().endpoint(), "\\\\.\\pipe\\" + name + "-" + fromWide(sid));

  // A client's handle reads back the pipe's security as the system keeps it.
  const Handle pipe(CreateFileW(toWide(server.value().endpoint()).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(pipe) << GetLastError();
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  LPWSTR text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr);
  std::cout << "The pipe's security as read back: " << fromWide(text ? text : L"(none)") << "\n";
  LocalFree(text);
  EXPECT_EQ(sidText(owner), sid);
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  const auto* header = static_cast<const ACE_HEADER*>(ace);
  EXPECT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(sidText(const_cast<DWORD*>(&allowed->SidStart)), sid);
  LocalFree(descriptor);
}

}  // namespace
}  // namespace portal
