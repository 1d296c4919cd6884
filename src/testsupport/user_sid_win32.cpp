#include "testsupport/user_sid_win32.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/handle_win32.h"

namespace portal {

std::wstring userSid() {
  HANDLE rawToken = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken));
  const Handle token(rawToken);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  EXPECT_TRUE(GetTokenInformation(token.get(), TokenUser, info.data(), size, &size));
  LPWSTR text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &text));
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

}  // namespace portal
