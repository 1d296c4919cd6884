/*
 * Runs lookupExecutable against real files in a temporary tree, with PATH pointed at chosen
 * folders. SetUp saves PATH and makes the folders, each test then adds files with the modes it
 * needs and sets PATH, and TearDown puts the old value back before deleting the tree. PATH and the
 * current directory belong to the whole process, so these tests cannot share one with tests
 * running in other threads.
 */
#include "platform/executable_lookup.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/temp_dir.h"
#include "testsupport/environment_variable.h"

namespace portal {
namespace {

// Two PATH folders in a fresh temporary directory; PATH is restored afterwards.
class ExecutableLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    savedPath_ = environmentVariable("PATH");
    Result<std::string> dir = makeTempDirectory("lookup-test");
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    root_ = dir.value();
    ASSERT_EQ(::mkdir((root_ + "/a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root_ + "/b").c_str(), 0700), 0);
  }
  void TearDown() override {
    if (savedPath_) setEnvironmentVariable("PATH", savedPath_);
    // Empty when no directory could be made: TearDown still runs after a failed assertion in
    // SetUp.
    if (!root_.empty()) removeTree(root_);
  }

  // The mode is set by chmod once the file exists, as ofstream takes none; chmod also ignores the
  // umask.
  std::string makeFile(const std::string& relative, mode_t mode) {
    std::string path = root_ + "/" + relative;
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
    return path;
  }
  void setPath(const std::string& value) { setEnvironmentVariable("PATH", value); }

  std::optional<std::string> savedPath_;
  std::string root_;
};

TEST_F(ExecutableLookup, FindsTheFirstExecutableRegularFileAlongPath) {
  makeFile("a/tool", 0600);                                     // not executable: skipped
  ASSERT_EQ(::mkdir((root_ + "/a/browser").c_str(), 0700), 0);  // a directory: skipped
  const std::string tool = makeFile("b/tool", 0700);
  const std::string browser = makeFile("b/browser", 0755);
  // The empty entry between the colons means the current directory. For "tool" the lookup passes
  // over a/tool and ./tool, then returns b/tool.
  setPath(root_ + "/a::" + root_ + "/b");

  for (const auto& [name, expected] : {std::pair{"tool", tool}, std::pair{"browser", browser}}) {
    Result<std::string> found = lookupExecutable(name);
    ASSERT_TRUE(found.ok()) << found.error().text();
    EXPECT_EQ(found.value(), expected);
  }
}

TEST_F(ExecutableLookup, ReportsMissingProgramsWithTheirName) {
  setPath(root_ + "/a");
  Result<std::string> found = lookupExecutable("google-chrome");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().text(), "exec: \"google-chrome\": executable file not found in $PATH");
}

TEST_F(ExecutableLookup, RefusesAMatchThroughARelativePathEntry) {
  makeFile("a/tool", 0700);
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  setPath("a");
  Result<std::string> found = lookupExecutable("tool");
  // Goes back before the result is checked: a failed check ends the test, and TearDown then
  // deletes this folder.
  ASSERT_EQ(::chdir(saved), 0);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().text(), "exec: \"tool\": cannot run executable found relative to current directory");
}

TEST_F(ExecutableLookup, NamesWithASlashAreCheckedDirectly) {
  const std::string tool = makeFile("a/tool", 0700);
  makeFile("a/plain", 0600);
  // With PATH empty, the answers can only come from the names themselves. The lookup reads the
  // mode bits, so even root sees the 0600 file refused.
  setPath("");
  EXPECT_EQ(lookupExecutable(tool).value(), tool);
  EXPECT_EQ(lookupExecutable(root_ + "/a/plain").error().text(), "exec: \"" + root_ + "/a/plain\": Permission denied");
  EXPECT_EQ(lookupExecutable(root_ + "/a").error().text(), "exec: \"" + root_ + "/a\": Is a directory");
  EXPECT_EQ(lookupExecutable(root_ + "/a/none").error().text(),
            "exec: \"" + root_ + "/a/none\": No such file or directory");
}

}  // namespace
}  // namespace portal
