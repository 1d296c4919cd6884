#include "platform/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "platform/temp_dir.h"

namespace portal {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(AppendToFile, NewLogsAndOurOwnOldOnesAreForThisUserAlone) {
  Result<std::string> dir = makeTempDirectory("file-test");
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  const std::string fresh = joinPath(dir.value(), "fresh.log");
  EXPECT_FALSE(appendToFile(fresh, "line\n", 1024));
  EXPECT_EQ(modeOf(fresh), 0600u);

  const std::string old = joinPath(dir.value(), "old.log");
  EXPECT_FALSE(appendToFile(old, "first\n", 1024));
  ASSERT_EQ(::chmod(old.c_str(), 0664), 0);
  EXPECT_FALSE(appendToFile(old, "second\n", 1024));
  EXPECT_EQ(modeOf(old), 0600u);
  EXPECT_EQ(readWholeFile(old).value(), "first\nsecond\n");
  EXPECT_FALSE(removeTree(dir.value()));
}

TEST(AppendToFile, AnotherUsersLogKeepsItsModeAndStillTakesTheLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  Result<std::string> dir = makeTempDirectory("file-test");
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  const std::string theirs = joinPath(dir.value(), "theirs.log");
  EXPECT_FALSE(appendToFile(theirs, "first\n", 1024));
  ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);  // nobody
  EXPECT_FALSE(appendToFile(theirs, "second\n", 1024));
  EXPECT_EQ(modeOf(theirs), 0644u);
  EXPECT_EQ(readWholeFile(theirs).value(), "first\nsecond\n");
  EXPECT_FALSE(removeTree(dir.value()));
}

}  // namespace
}  // namespace portal
