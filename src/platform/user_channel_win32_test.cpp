#include "platform/user_channel.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/executable_path.h"
#include "platform/handle_win32.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "testsupport/user_sid_win32.h"

namespace portal {
namespace {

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

// The server below: this test program, which serves the channel that the
// variable names, says so, and waits to be killed. It does not run otherwise.
TEST(WindowsUserChannelServerChild, DISABLED_ServesUntilKilled) {
  const std::optional<std::string> name = environmentVariable("PORTAL_TEST_CHANNEL");
  ASSERT_TRUE(name);
  Result<UserChannelServer> server =
      UserChannelServer::open(*name, [](const std::string&) { return "the child serves\n"; });
  std::printf("[%s]\n", server.ok() ? "serving" : server.error().text().c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(WindowsUserChannel, TheNameOfAServerThatWasKilledIsFreeAgain) {
  const std::string name = "portal-login-test-" + std::to_string(std::random_device()());
  Result<std::string> self = executablePath();
  ASSERT_TRUE(self.ok()) << self.error().text();
  SetEnvironmentVariableW(L"PORTAL_TEST_CHANNEL", toWide(name).c_str());
  Result<ChildProcess::Started> child = ChildProcess::start(
      self.value(), {"--gtest_also_run_disabled_tests", "--gtest_filter=WindowsUserChannelServerChild.*"});
  SetEnvironmentVariableW(L"PORTAL_TEST_CHANNEL", nullptr);
  ASSERT_TRUE(child.ok()) << child.error().text();
  std::string said;
  char buffer[256];
  while (said.find("[serving]") == std::string::npos && said.find("]\r\n") == std::string::npos &&
         said.find("]\n") == std::string::npos) {
    Result<std::size_t> got = child.value().output.read(buffer, sizeof buffer);
    if (!got.ok() || got.value() == 0) break;
    said.append(buffer, got.value());
  }
  ASSERT_NE(said.find("[serving]"), std::string::npos) << said;
  Result<std::optional<std::string>> reply = askUserChannel(name, "who", std::chrono::seconds(10));
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(reply.value(), "the child serves\n");
  Result<UserChannelServer> refused = UserChannelServer::open(name, [](const std::string&) { return "ours"; });
  EXPECT_NE(refused.error().text().find("another process already serves"), std::string::npos) << refused.error().text();

  child.value().process.terminate();
  child.value().process.waitForExit();
  Result<UserChannelServer> server = UserChannelServer::open(name, [](const std::string&) { return "ours"; });
  ASSERT_TRUE(server.ok()) << server.error().text();
  reply = askUserChannel(name, "who", std::chrono::seconds(10));
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(reply.value(), "ours\n");
}

}  // namespace
}  // namespace portal
