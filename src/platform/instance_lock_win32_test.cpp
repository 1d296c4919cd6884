#include "platform/instance_lock.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <iostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/handle_win32.h"
#include "platform/utf16.h"
#include "testsupport/user_sid_win32.h"

namespace portal {
namespace {

class WindowsInstanceLockTest : public ::testing::Test {
 protected:
  // Unique to this process, so that test runs side by side do not meet.
  const std::string name_ = "portal-login-test-" + std::to_string(std::random_device()());
  const std::wstring global_ = L"Global\\" + toWide(name_) + L"-" + userSid();
  const std::wstring local_ = L"Local\\" + toWide(name_) + L"-" + userSid();

  static bool exists(const std::wstring& objectName) {
    return Handle(OpenMutexW(SYNCHRONIZE, FALSE, objectName.c_str())).operator bool();
  }
};

TEST_F(WindowsInstanceLockTest, TheObjectIsNamedForTheUserAndGoesWithItsHolder) {
  {
    auto lock = takeInstanceLock(name_);
    ASSERT_TRUE(lock.ok()) << lock.error().text();
    ASSERT_TRUE(lock.value().has_value());
    EXPECT_TRUE(exists(global_) || exists(local_));
  }
  EXPECT_FALSE(exists(global_) || exists(local_));
}

// An object of the lock's name that another account made is no run of
// this user's, whether it lets this user in or not.
TEST_F(WindowsInstanceLockTest, AnObjectOfAnotherAccountIsAnError) {
  const struct {
    const wchar_t* descriptor;
    const char* what;
  } cases[] = {
      {L"O:BAD:(A;;GA;;;WD)", "owned by Administrators, open to everyone"},
      {L"O:BAD:P(A;;GA;;;SY)", "owned by Administrators, open to the system alone"},
  };
  for (const auto& c : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(c.descriptor, SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const Handle squatter(CreateMutexW(&attributes, FALSE, global_.c_str()));
    LocalFree(descriptor);
    // The owner must have come out as asked for, which needs a privilege.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR ownerDescriptor = nullptr;
    if (!squatter || GetSecurityInfo(squatter.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                     nullptr, nullptr, &ownerDescriptor) != ERROR_SUCCESS) {
      std::cout << "skipped: cannot make an object " << c.what << "\n";
      continue;
    }
    LPWSTR ownerText = nullptr;
    ConvertSidToStringSidW(owner, &ownerText);
    const bool administrators = ownerText != nullptr && std::wstring(ownerText) == L"S-1-5-32-544";
    LocalFree(ownerText);
    LocalFree(ownerDescriptor);
    if (!administrators) {
      std::cout << "skipped: the object " << c.what << " came out with another owner\n";
      continue;
    }
    auto lock = takeInstanceLock(name_);
    EXPECT_EQ(lock.error().text(), "another account holds the lock name " + fromWide(global_)) << c.what;
  }
}

}  // namespace
}  // namespace portal
