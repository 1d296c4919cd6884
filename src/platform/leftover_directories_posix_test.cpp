#include "platform/leftover_directories.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"
#include "testsupport/leftover_sweep_fixture.h"

namespace portal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string thisHost() {
  char name[HOST_NAME_MAX + 1] = {};
  ::gethostname(name, sizeof name);
  return name;
}

// Whether a child process may have a host name of its own (a UTS
// namespace), which takes root and a system that allows it.
bool hostNamespaceAvailable() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(::unshare(CLONE_NEWUTS) == 0 ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process id that no process can have: the kernel hands out ids below it.
long impossiblePid() {
  long max = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> max;
  return max;
}

// Folders in a fresh directory, made to look as old as a test needs.
class LeftoverDirectoriesTest : public LeftoverSweepTest {
 protected:
  std::string path(const std::string& name) const { return root_ + "/" + name; }

  // A folder with a small tree of files inside, optionally with a lock link.
  void makeFolder(const std::string& name, const std::string& lockTarget = "") {
    fs::create_directories(path(name) + "/Default/Cache");
    std::ofstream(path(name) + "/Local State") << "{}";
    std::ofstream(path(name) + "/Default/Cache/data_0") << "x";
    if (!lockTarget.empty()) fs::create_symlink(lockTarget, path(name) + "/SingletonLock");
  }

  // Sets the modification time of `name` itself (not what a link names).
  void makeOld(const std::string& name, std::chrono::seconds age = 1h) {
    const auto then = std::chrono::system_clock::now() - age;
    const timespec time{std::chrono::system_clock::to_time_t(then), 0};
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }

  bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(path(name))); }
};

TEST_F(LeftoverDirectoriesTest, RemovesOnlyOldUnlockedFoldersOfThisUser) {
  const std::string host = thisHost();
  const std::string outside = makeTempDirectory("leftover-outside-").value();
  std::ofstream(outside + "/keep") << "kept";

  struct Case {
    const char* name;
    std::string lock;
    bool removed;
  };
  const Case cases[] = {
      {"p-1", "", true},
      {"p-2", host + "-" + std::to_string(impossiblePid()), true},
      {"p-3", host + "-" + std::to_string(::getpid()), false},
      {"p-4", "other-" + host + "-" + std::to_string(impossiblePid()), false},
      {"p-5", "no pid here", false},
      {"p-x6", "", false},
      {"q-7", "", false},
  };
  for (const auto& c : cases) {
    makeFolder(c.name, c.lock);
    makeOld(c.name);
  }
  // Links inside a leftover go with it; what they name stays.
  fs::create_directory_symlink(outside, path("p-1") + "/Default/outside");
  fs::create_symlink(outside + "/keep", path("p-1") + "/keep-link");
  makeOld("p-1");
  // A lock that is no link cannot be read, so it holds.
  makeFolder("p-8");
  std::ofstream(path("p-8") + "/SingletonLock") << host << "-" << impossiblePid();
  makeOld("p-8");
  // Changed a moment ago: its browser may not have its lock yet.
  makeFolder("p-9");
  makeOld("p-9", 9min);
  // A link named like a leftover is not followed.
  fs::create_directory_symlink(outside, path("p-10"));
  makeOld("p-10");
  // Nor is a plain file taken for a folder.
  std::ofstream(path("p-11")) << "file";
  makeOld("p-11");
  // Another user's folder stays, even for root.
  if (::geteuid() == 0) {
    makeFolder("p-12");
    ASSERT_EQ(::chown(path("p-12").c_str(), 65534, 65534), 0);
    makeOld("p-12");
  }

  removeLeftoverDirectories(root_, kSweep);

  for (const auto& c : cases) EXPECT_EQ(exists(c.name), !c.removed) << c.name;
  for (const char* kept : {"p-8", "p-9", "p-10", "p-11"}) EXPECT_TRUE(exists(kept)) << kept;
  if (::geteuid() == 0) {
    EXPECT_TRUE(exists("p-12/Default/Cache/data_0"));
  }
  EXPECT_TRUE(exists("p-3/Default/Cache/data_0"));
  EXPECT_TRUE(fs::exists(outside + "/keep"));
  removeTree(outside);
}

TEST_F(LeftoverDirectoriesTest, ReadsTheLockOfAHostNameOfTheLongestLength) {
  if (!hostNamespaceAvailable()) GTEST_SKIP() << "no host name of its own for a child process";
  const std::string longest(HOST_NAME_MAX, 'h');
  makeFolder("p-1", longest + "-" + std::to_string(impossiblePid()));
  makeOld("p-1");
  // The child renames its host in a namespace of its own, not the machine.
  EXPECT_EXIT(
      {
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(longest.data(), longest.size()) != 0) std::_Exit(2);
        removeLeftoverDirectories(root_, kSweep);
        std::_Exit(exists("p-1") ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LeftoverDirectoriesTest, OtherUsersFoldersDoNotUseUpTheBound) {
  if (::geteuid() != 0) GTEST_SKIP() << "folders of another user need root";
  // Ours first and last, whichever order the directory lists them in.
  makeFolder("p-0");
  for (int i = 1; i <= 300; ++i) {
    const std::string name = "p-" + std::to_string(i);
    ASSERT_EQ(::mkdir(path(name).c_str(), 0700), 0);
    ASSERT_EQ(::chown(path(name).c_str(), 65534, 65534), 0);
    makeOld(name);
  }
  makeFolder("p-301");
  makeOld("p-0");
  makeOld("p-301");
  LeftoverSweep twoFolders = kSweep;
  twoFolders.maxFolders = 2;

  removeLeftoverDirectories(root_, twoFolders);

  EXPECT_FALSE(exists("p-0"));
  EXPECT_FALSE(exists("p-301"));
  EXPECT_TRUE(exists("p-150"));
}

TEST_F(LeftoverDirectoriesTest, OneSweepStopsAtItsBounds) {
  for (const char* name : {"p-1", "p-2", "p-3"}) {
    makeFolder(name);
    makeOld(name);
  }
  LeftoverSweep noTime = kSweep;
  noTime.timeLimit = std::chrono::seconds(0);
  removeLeftoverDirectories(root_, noTime);
  EXPECT_EQ(exists("p-1") + exists("p-2") + exists("p-3"), 3);

  LeftoverSweep fewFolders = kSweep;
  fewFolders.maxFolders = 2;
  removeLeftoverDirectories(root_, fewFolders);
  EXPECT_EQ(exists("p-1") + exists("p-2") + exists("p-3"), 1);

  // The rest of a folder the entry bound cut short waits for a later sweep.
  fs::create_directory(path("r-4"));
  for (int i = 0; i < 10; ++i) std::ofstream(path("r-4") + "/f" + std::to_string(i)) << i;
  makeOld("r-4");
  LeftoverSweep fewEntries = kSweep;
  fewEntries.namePrefix = "r-";
  fewEntries.maxEntries = 4;
  removeLeftoverDirectories(root_, fewEntries);
  ASSERT_TRUE(exists("r-4"));
  EXPECT_EQ(std::distance(fs::directory_iterator(path("r-4")), fs::directory_iterator()), 6);
}

}  // namespace
}  // namespace portal
