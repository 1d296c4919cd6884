#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/path.h"
#include "testsupport/replace_file_fixture.h"

namespace portal {
namespace {

// Runs `work` in a child process and returns the text it gives back: for
// what changes the whole process (its user, its limits).
std::string inChildProcess(const std::function<std::string()>& work) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string text = work();
    const ssize_t written = ::write(pipe[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string text;
  char buffer[1024];
  ssize_t got;
  while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return text;
}

mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

class ReplaceFilePosixTest : public ReplaceFileTest {
 protected:
  // A test may have taken the folder's permissions away.
  void TearDown() override {
    ::chmod(folder_.c_str(), 0700);
    ReplaceFileTest::TearDown();
  }
};

TEST_F(ReplaceFilePosixTest, OwnerOnlyIsExactlyReadWriteForTheUserWhateverTheUmaskOrTheOldMode) {
  struct Case {
    bool existing;
    mode_t oldMode;
    mode_t umask;
    bool ownerOnly;
    mode_t expected;
  };
  const Case cases[] = {
      {false, 0, 022, true, 0600},
      {true, 0644, 022, true, 0600},
      {true, 0644, 0277, true, 0600},
      // Otherwise the new file is made as any other.
      {true, 0600, 022, false, 0644},
      {false, 0, 077, false, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "old " << c.oldMode << " umask " << c.umask << " ownerOnly "
                                    << c.ownerOnly);
    ::unlink(path_.c_str());
    if (c.existing) {
      ASSERT_FALSE(replaceFile(path_, "old", false));
      ASSERT_EQ(::chmod(path_.c_str(), c.oldMode), 0);
    }
    const mode_t previousUmask = ::umask(c.umask);
    const Error error = replaceFile(path_, "new", c.ownerOnly);
    ::umask(previousUmask);
    EXPECT_FALSE(error) << error.text();
    EXPECT_EQ(modeOf(path_), c.expected);
    EXPECT_EQ(readWholeFile(path_).value(), "new");
  }
}

TEST_F(ReplaceFilePosixTest, ALinkInThePlaceIsReplacedAndItsTargetLeftAlone) {
  const std::string target = joinPath(folder_, "elsewhere.json");
  ASSERT_FALSE(replaceFile(target, "theirs", false));
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  std::filesystem::create_symlink(target, path_);

  EXPECT_FALSE(replaceFile(path_, "ours", true));
  EXPECT_FALSE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(readWholeFile(path_).value(), "ours");
  EXPECT_EQ(modeOf(path_), 0600u);
  EXPECT_EQ(readWholeFile(target).value(), "theirs");
  EXPECT_EQ(modeOf(target), 0644u);
}

// Root may write in any folder, so a child process that is not root (as
// root: the user "nobody") makes the attempt.
TEST_F(ReplaceFilePosixTest, AFolderWithoutWritePermissionIsNamedAndKeepsItsFile) {
  ASSERT_FALSE(replaceFile(path_, "old", true));
  ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
  const std::string error = inChildProcess([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("cannot become nobody");
    return replaceFile(path_, "new", true).text();
  });
  EXPECT_EQ(error, "cannot write in " + folder_ + ": Permission denied");
  EXPECT_EQ(readWholeFile(path_).value(), "old");
}

TEST_F(ReplaceFilePosixTest, AFailedWriteLeavesTheOldFileAndNoNewOne) {
  ASSERT_FALSE(replaceFile(path_, "old", true));
  // Files may grow to 4 KiB in the child; a longer write fails as on a full disk.
  const std::string error = inChildProcess([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("cannot limit file sizes");
    return replaceFile(path_, std::string(8192, 'x'), true).text();
  });
  EXPECT_EQ(error, "write " + path_ + ": File too large");
  EXPECT_EQ(readWholeFile(path_).value(), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace portal
