#include "platform/instance_lock.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <filesystem>

#include "platform/environment.h"
#include "platform/temp_dir.h"
#include "testsupport/environment_variable.h"
#endif

namespace portal {
namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  // The lock file goes into a runtime directory of the test's own.
  void SetUp() override {
    outer_ = environmentVariable("XDG_RUNTIME_DIR");
    folder_ = makeTempDirectory("portal-login-lock-").value();
    setEnvironmentVariable("XDG_RUNTIME_DIR", folder_);
  }
  void TearDown() override {
    setEnvironmentVariable("XDG_RUNTIME_DIR", outer_);
    removeTree(folder_);
  }
  std::optional<std::string> outer_;
  std::string folder_;
#endif
  // Unique to this process, so that test runs side by side do not meet.
  const std::string name_ = "portal-login-test-" + std::to_string(std::random_device()());
};

TEST_F(InstanceLockTest, OneHolderAtATimeAndFreeAgainWhenItGoes) {
  auto first = takeInstanceLock(name_);
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(first.value().has_value());
  auto second = takeInstanceLock(name_);
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_FALSE(second.value().has_value());
  first.value().reset();
  auto third = takeInstanceLock(name_);
  ASSERT_TRUE(third.ok()) << third.error().text();
  EXPECT_TRUE(third.value().has_value());
}

#ifndef _WIN32
TEST_F(InstanceLockTest, ALinkInTheLockFilesPlaceIsNotFollowed) {
  const std::string target = folder_ + "/elsewhere";
  std::filesystem::create_symlink(target, folder_ + "/" + name_ + ".lock");
  auto lock = takeInstanceLock(name_);
  EXPECT_FALSE(lock.ok());
  EXPECT_FALSE(std::filesystem::exists(target));
}
#endif

}  // namespace
}  // namespace portal
