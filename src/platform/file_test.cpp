#include "platform/file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "platform/system_message.h"
#include "platform/temp_dir.h"

namespace portal {
namespace {

#ifdef _WIN32
constexpr unsigned long kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
#else
constexpr unsigned long kFileNotFound = ENOENT;
#endif

TEST(ReadWholeFile, ReturnsTheBytesUnchangedOrNamesThePathInTheError) {
  Result<std::string> dir = makeTempDirectory("file-test");
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  const std::string path = joinPath(dir.value(), "config.json");
  const std::string bytes("\xEF\xBB\xBF{\r\n\0}\xFF", 8);
  std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;

  Result<std::string> read = readWholeFile(path);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read.value(), bytes);

  const std::string missing = joinPath(dir.value(), "missing.json");
  EXPECT_EQ(readWholeFile(missing).error().text(), "open " + missing + ": " + systemMessage(kFileNotFound));
  EXPECT_FALSE(removeTree(dir.value()));
}

TEST(AppendToFile, CreatesThenAppendsAndStartsAfreshPastTheLimit) {
  Result<std::string> dir = makeTempDirectory("file-test");
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  const std::string path = joinPath(dir.value(), "program.log");

  EXPECT_FALSE(appendToFile(path, "first\n", 16));
  EXPECT_FALSE(appendToFile(path, "second\n", 16));
  EXPECT_EQ(readWholeFile(path).value(), "first\nsecond\n");
  // 13 bytes are not past the limit yet; 20 are.
  EXPECT_FALSE(appendToFile(path, "third\n", 16));
  EXPECT_EQ(readWholeFile(path).value(), "first\nsecond\nthird\n");
  EXPECT_FALSE(appendToFile(path, "fourth\n", 16));
  EXPECT_EQ(readWholeFile(path).value(), "fourth\n");

  const std::string inMissingFolder = joinPath(joinPath(dir.value(), "missing"), "program.log");
  EXPECT_EQ(appendToFile(inMissingFolder, "line\n", 16).text().rfind("open " + inMissingFolder + ": ", 0), 0u);
  EXPECT_FALSE(removeTree(dir.value()));
}

}  // namespace
}  // namespace portal
