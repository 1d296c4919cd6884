#include <windows.h>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/handle_win32.h"
#include "platform/path.h"
#include "platform/temp_dir.h"
#include "platform/utf16.h"

namespace portal {
namespace {

TEST(WindowsAppendToFile, AppendsWhileAnotherRunHoldsTheFileOpen) {
  Result<std::string> dir = makeTempDirectory("file-test");
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  const std::string path = joinPath(dir.value(), "program.log");
  {
    // Held the way another run appending its own line holds it.
    const Handle otherRun(CreateFileW(toWide(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
    ASSERT_TRUE(otherRun);
    EXPECT_FALSE(appendToFile(path, "first\n", 1024));
    EXPECT_FALSE(appendToFile(path, "second\n", 1024));
  }
  EXPECT_EQ(readWholeFile(path).value(), "first\nsecond\n");
  EXPECT_FALSE(removeTree(dir.value()));
}

TEST(WindowsReadRegularFile, ALinkIsRefusedNotFollowed) {
  Result<std::string> dir = makeTempDirectory("file-test");
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  const std::string target = joinPath(dir.value(), "target.json");
  ASSERT_FALSE(appendToFile(target, "{}", 1024));
  const std::string link = joinPath(dir.value(), "link.json");
  // Wine reports success without making a link; only a real one will do.
  CreateSymbolicLinkW(toWide(link).c_str(), toWide(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW(toWide(link).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    EXPECT_FALSE(removeTree(dir.value()));
    GTEST_SKIP() << "this system makes no symbolic links here";
  }
  EXPECT_EQ(readRegularFile(link, 1024).error().text(), link + " is a link, not a file");
  EXPECT_FALSE(removeTree(dir.value()));
}

}  // namespace
}  // namespace portal
