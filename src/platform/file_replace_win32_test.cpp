#include <windows.h>

#include <filesystem>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/handle_win32.h"
#include "platform/path.h"
#include "platform/temp_dir.h"
#include "platform/utf16.h"

namespace portal {
namespace {

TEST(WindowsReplaceFile, ALinkInThePlaceIsReplacedAndItsTargetLeftAlone) {
  Result<std::string> dir = makeTempDirectory("file-replace-test");
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  const std::string path = joinPath(dir.value(), "config.json");
  const std::string target = joinPath(dir.value(), "elsewhere.json");
  ASSERT_FALSE(replaceFile(target, "theirs", false));
  if (!CreateSymbolicLinkW(toWide(path).c_str(), toWide(target).c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    EXPECT_FALSE(removeTree(dir.value()));
    GTEST_SKIP() << "this user may not make links (Windows without developer mode)";
  }

  EXPECT_FALSE(replaceFile(path, "ours", true));
  const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(readWholeFile(path).value(), "ours");
  EXPECT_EQ(readWholeFile(target).value(), "theirs");
  EXPECT_FALSE(removeTree(dir.value()));
}

TEST(WindowsReplaceFile, AFileHeldOpenByAnotherStaysAsItWasWithNothingBeside) {
  Result<std::string> dir = makeTempDirectory("file-replace-test");
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  const std::string path = joinPath(dir.value(), "config.json");
  ASSERT_FALSE(replaceFile(path, "old", true));
  {
    // Open the way a reader that does not share deletion holds it.
    const Handle reader(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader);
    const Error error = replaceFile(path, "new", true);
    EXPECT_EQ(error.text().rfind("replace " + path + ": ", 0), 0u) << error.text();
  }
  EXPECT_EQ(readWholeFile(path).value(), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.value()), std::filesystem::directory_iterator()), 1);
  EXPECT_FALSE(removeTree(dir.value()));
}

}  // namespace
}  // namespace portal
