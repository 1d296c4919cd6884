#include "platform/instance_lock.h"

#include <cerrno>
#include <climits>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/system_message.h"
#include "platform/temp_dir.h"
#include "testsupport/environment_variable.h"

namespace portal {
namespace {

namespace fs = std::filesystem;

// A runtime directory and a state folder of the test's own.
class InstanceLockPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outerRuntime_ = environmentVariable("XDG_RUNTIME_DIR");
    outerState_ = environmentVariable("XDG_STATE_HOME");
    runtime_ = makeTempDirectory("portal-login-runtime-").value();
    state_ = makeTempDirectory("portal-login-state-").value();
    setEnvironmentVariable("XDG_RUNTIME_DIR", runtime_);
    setEnvironmentVariable("XDG_STATE_HOME", state_);
  }
  void TearDown() override {
    setEnvironmentVariable("XDG_RUNTIME_DIR", outerRuntime_);
    setEnvironmentVariable("XDG_STATE_HOME", outerState_);
    removeTree(runtime_);
    removeTree(state_);
  }

  static std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    EXPECT_EQ(::gethostname(name, sizeof name - 1), 0);
    return name;
  }
  std::string inStateFolder(const std::string& host) const {
    return state_ + "/portal-login/" + name_ + "@" + host + ".lock";
  }

  std::optional<std::string> outerRuntime_, outerState_;
  std::string runtime_, state_;
  // Unique to this process, so that test runs side by side do not meet.
  const std::string name_ = "portal-login-test-" + std::to_string(std::random_device()());
};

TEST_F(InstanceLockPlaceTest, OnlyAPlainlyPrivateRuntimeDirectoryIsUsedElseTheStateFolderWithTheHostName) {
  const bool root = ::geteuid() == 0;
  const std::string real = runtime_ + "/real";
  ASSERT_TRUE(fs::create_directory(real));
  ::chmod(real.c_str(), 0700);
  fs::create_directory_symlink(real, runtime_ + "/link");
  const std::string notOurs = runtime_ + "/not-ours";
  ASSERT_TRUE(fs::create_directory(notOurs));
  if (root) {
    ASSERT_EQ(::chown(notOurs.c_str(), 65534, 65534), 0);  // nobody
  }
  const std::string groupWritable = runtime_ + "/group-writable";
  const std::string othersWritable = runtime_ + "/others-writable";
  for (const auto& [folder, mode] : {std::pair{groupWritable, 0770}, std::pair{othersWritable, 0703}}) {
    ASSERT_TRUE(fs::create_directory(folder));
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
  }

  struct Case {
    std::optional<std::string> runtime;
    bool used;  // the lock file goes there rather than into the state folder
    bool needsRoot = false;
  } cases[] = {
      {real, true},           {real + "/", true},          {std::nullopt, false},
      {"run/user", false},    {runtime_ + "/link", false}, {runtime_ + "/link/", false},
      {notOurs, false, true}, {groupWritable, false},      {othersWritable, false},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;
    const std::string label = c.runtime.value_or("(unset)");
    setEnvironmentVariable("XDG_RUNTIME_DIR", c.runtime);
    auto lock = takeInstanceLock(name_);
    ASSERT_TRUE(lock.ok()) << label << ": " << lock.error().text();
    EXPECT_TRUE(lock.value().has_value()) << label;
    EXPECT_EQ(fs::exists(real + "/" + name_ + ".lock"), c.used) << label;
    EXPECT_EQ(fs::exists(inStateFolder(hostName())), !c.used) << label;
    fs::remove(real + "/" + name_ + ".lock");
    fs::remove(inStateFolder(hostName()));
  }
}

TEST_F(InstanceLockPlaceTest, AHostNameUnfitForAFileNameIsMadeFit) {
  std::string skipped;
  Result<std::optional<InstanceLock>> lock = Error::make("not taken");
  setEnvironmentVariable("XDG_RUNTIME_DIR", std::nullopt);
  // The host name belongs to a namespace, which belongs to a thread.
  std::thread([&] {
    if (::unshare(CLONE_NEWUTS) != 0) {
      skipped = "no private host name: " + systemMessage(errno);
      return;
    }
    const std::string unfit = "a/b c*";
    if (::sethostname(unfit.data(), unfit.size()) != 0) {
      skipped = "sethostname: " + systemMessage(errno);
      return;
    }
    lock = takeInstanceLock(name_);
  }).join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  ASSERT_TRUE(lock.ok()) << lock.error().text();
  EXPECT_TRUE(lock.value().has_value());
  EXPECT_TRUE(fs::exists(inStateFolder("a_b_c_")));
}

TEST_F(InstanceLockPlaceTest, AFileThatIsNotThisUsersRegularFileIsRefused) {
  const std::string path = runtime_ + "/" + name_ + ".lock";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto lock = takeInstanceLock(name_);
  EXPECT_EQ(lock.error().text(), path + ": not a regular file of this user");
  fs::remove(path);

  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  { std::ofstream(path) << ""; }
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);  // nobody
  lock = takeInstanceLock(name_);
  EXPECT_EQ(lock.error().text(), path + ": not a regular file of this user");
}

TEST_F(InstanceLockPlaceTest, ALockThatAnotherProcessHoldsIsHeldUntilThatProcessEnds) {
  // Whether the lock comes out held within a generous time: the other
  // process takes it a while after it starts, and its helper, which may
  // have it for a moment, ends a while after it is killed.
  const auto comesOutHeld = [this](bool held) {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      auto lock = takeInstanceLock(name_);
      if (!lock.ok()) {
        ADD_FAILURE() << lock.error().text();
        return false;
      }
      const bool heldElsewhere = !lock.value().has_value();
      if (heldElsewhere == held) return true;
    }
    return false;
  };
  const std::string path = runtime_ + "/" + name_ + ".lock";
  Result<ChildProcess::Started> holder = ChildProcess::start("flock", {path, "sleep", "600"});
  ASSERT_TRUE(holder.ok()) << holder.error().text();
  EXPECT_TRUE(comesOutHeld(true));
  holder.value().process.terminate();
  holder.value().process.waitForExit();
  EXPECT_TRUE(comesOutHeld(false));
}

}  // namespace
}  // namespace portal
