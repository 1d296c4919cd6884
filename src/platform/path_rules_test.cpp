/*
 * Pins the lexical results of both rule sets with literal strings. It calls the rule namespaces
 * directly, not the platform's own wrappers, so the Windows results are checked on other systems
 * too. Tables cover cleaning and Windows directories, and their failures print the input; the
 * remaining checks are written out singly.
 */
#include "platform/path_rules.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

struct PathCase {
  const char* input;
  const char* expected;
};

// The volume is set aside before elements are resolved. In "\\host\share\.." only "\.." is left to
// clean; its ".." is dropped at the root, which leaves the trailing backslash.
TEST(WindowsPathRules, CleanResolvesElementsAndKeepsTheVolume) {
  const PathCase cases[] = {
      {"", "."},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"c:/a//b/./c/", "c:\\a\\b\\c"},
      {"C:\\a\\..\\..\\b", "C:\\b"},  // ".." stops at the root
      {"C:a\\..\\..\\b", "C:..\\b"},  // drive-relative paths may climb
      {"a/b/../../..", ".."},
      {"\\..\\x", "\\x"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"//host/share/x/../y", "\\\\host\\share\\y"},
      {"\\\\host\\share\\..", "\\\\host\\share\\"},
      {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b"},
      {"a/../c:x", ".\\c:x"},  // must not turn into a drive
  };
  for (const PathCase& c : cases) EXPECT_EQ(windows_path::clean(c.input), c.expected) << c.input;
}

// The cut comes before the cleaning: "C:\a\b\..\x.exe" is cut to "C:\a\b\.." and only then becomes
// "C:\a". The cut never reaches into the volume, so a bare share comes back whole.
TEST(WindowsPathRules, DirectoryOfTakesEverythingBeforeTheLastSeparator) {
  const PathCase cases[] = {
      {"C:\\Program Files\\portal\\portal-login.exe", "C:\\Program Files\\portal"},
      {"C:/tools//bin/./x.exe", "C:\\tools\\bin"},
      {"C:\\x.exe", "C:\\"},
      {"C:x.exe", "C:."},
      {"x.exe", "."},
      {"\\\\server\\share\\x.exe", "\\\\server\\share\\"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"C:\\a\\b\\..\\x.exe", "C:\\a"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(windows_path::directoryOf(c.input), c.expected) << c.input;
}

TEST(WindowsPathRules, JoinUsesBackslashAndCleans) {
  EXPECT_EQ(windows_path::join("C:\\portal", "config.json"), "C:\\portal\\config.json");
  EXPECT_EQ(windows_path::join("C:\\", "config.json"), "C:\\config.json");
  // "C:." is not a bare drive, so a backslash is inserted; cleaning "C:.\config.json" then drops
  // the "." and the result stays drive-relative.
  EXPECT_EQ(windows_path::join("C:.", "config.json"), "C:config.json");
  EXPECT_EQ(windows_path::join("C:", "config.json"), "C:config.json");  // stays drive-relative
  EXPECT_EQ(windows_path::join("\\\\s\\share\\", "config.json"), "\\\\s\\share\\config.json");
  EXPECT_EQ(windows_path::join("", "AppData\\x.exe"), "AppData\\x.exe");
  EXPECT_EQ(windows_path::join("a/b", "../c"), "a\\c");
  // Plain joining would give "\\host\share", which reads as a share. The two halves are therefore
  // cleaned apart and then put together.
  EXPECT_EQ(windows_path::join("\\", "host\\share"), "\\host\\share");  // no share made up
}

// "C:x" still depends on the drive's current directory and "\x" on the current drive, so neither
// is absolute.
TEST(WindowsPathRules, AbsoluteNeedsDriveAndRootOrAShare) {
  EXPECT_TRUE(windows_path::isAbsolute("C:\\x"));
  EXPECT_TRUE(windows_path::isAbsolute("c:/x"));
  EXPECT_TRUE(windows_path::isAbsolute("\\\\host\\share\\x"));
  EXPECT_FALSE(windows_path::isAbsolute("C:x"));
  EXPECT_FALSE(windows_path::isAbsolute("\\x"));
  EXPECT_FALSE(windows_path::isAbsolute("x\\y"));
}

TEST(PosixPathRules, CleanDirectoryAndJoin) {
  const PathCase cleanCases[] = {
      {"", "."}, {"/", "/"}, {"//a//b/./c/", "/a/b/c"}, {"/../a", "/a"}, {"a/../..", ".."}, {"a\\b", "a\\b"},
  };
  for (const PathCase& c : cleanCases) EXPECT_EQ(posix_path::clean(c.input), c.expected) << c.input;
  EXPECT_EQ(posix_path::directoryOf("/opt/portal/portal-login"), "/opt/portal");
  // The cut keeps the slash itself; without it the empty remainder would clean to "." instead of
  // "/".
  EXPECT_EQ(posix_path::directoryOf("/portal-login"), "/");
  EXPECT_EQ(posix_path::directoryOf("portal-login"), ".");
  EXPECT_EQ(posix_path::join("/opt/portal/", "config.json"), "/opt/portal/config.json");
  EXPECT_EQ(posix_path::join("", "x"), "x");
}

}  // namespace
}  // namespace portal
