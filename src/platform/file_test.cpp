#include "platform/file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#ifndef _WIN32
#include <sys/stat.h>
#endif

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

TEST(ReadRegularFile, ReadsOnlyARegularFileWithinTheLimit) {
  Result<std::string> dir = makeTempDirectory("file-test");
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  const auto fileWith = [&](const std::string& name, std::size_t size) {
    std::string path = joinPath(dir.value(), name);
    std::ofstream(std::filesystem::path(path), std::ios::binary) << std::string(size, 'x');
    return path;
  };
  const std::string atLimit = fileWith("at-limit.json", 2048);
  const std::string overLimit = fileWith("over-limit.json", 2049);
  const std::string empty = fileWith("empty.json", 0);
  const std::string missing = joinPath(dir.value(), "missing.json");
  const std::string folder = joinPath(dir.value(), "folder");
  std::filesystem::create_directory(std::filesystem::path(folder));
#ifndef _WIN32
  const std::string link = joinPath(dir.value(), "link.json");
  std::filesystem::create_symlink(std::filesystem::path(atLimit), std::filesystem::path(link));
  // Opening a FIFO that no one writes to must not wait for a writer.
  const std::string fifo = joinPath(dir.value(), "fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif

  struct Case {
    std::string path;
    std::size_t maxBytes;
    std::string contents;  // when read
    std::string error;     // when refused
  } cases[] = {
      {atLimit, 2048, std::string(2048, 'x'), ""},
      {overLimit, 2048, "", overLimit + " is larger than 2 KiB"},
      {overLimit, 2000, "", overLimit + " is larger than 2000 bytes"},
      {empty, 0, "", ""},
      {missing, 2048, "", "open " + missing + ": " + systemMessage(kFileNotFound)},
      {folder, 2048, "", folder + " is not a regular file"},
#ifdef _WIN32
      {"NUL", 2048, "", "NUL is not a regular file"},
#else
      {link, 2048, "", link + " is a link, not a file"},
      {fifo, 2048, "", fifo + " is not a regular file"},
      {"/dev/null", 2048, "", "/dev/null is not a regular file"},
      // Its size reads as 0 though it has more: the limit holds for what is read.
      {"/proc/self/status", 16, "", "/proc/self/status is larger than 16 bytes"},
#endif
  };
  for (const Case& c : cases) {
    Result<std::string> read = readRegularFile(c.path, c.maxBytes);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << c.path << ": " << read.error().text();
      EXPECT_EQ(read.value(), c.contents) << c.path;
    } else {
      EXPECT_EQ(read.error().text(), c.error) << c.path;
    }
  }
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
