#include "platform/file_replace.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/system_message.h"
#include "testsupport/replace_file_fixture.h"

namespace portal {
namespace {

using namespace std::string_literals;

#ifdef _WIN32
constexpr unsigned long kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
#else
constexpr unsigned long kPathNotFound = ENOENT;
#endif

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder))) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST_F(ReplaceFileTest, CreatesThenReplacesTheWholeFileAndLeavesNothingElse) {
  const std::string first = "{\"username\": \"j\xC3\xBCrgen\"}\r\n\0\xFF"s;
  EXPECT_FALSE(replaceFile(path_, first, true));
  EXPECT_EQ(readWholeFile(path_).value(), first);
  // Shorter than before: nothing of the old bytes may remain.
  EXPECT_FALSE(replaceFile(path_, "{}", true));
  EXPECT_EQ(readWholeFile(path_).value(), "{}");
  EXPECT_FALSE(replaceFile(path_, "", false));
  EXPECT_EQ(readWholeFile(path_).value(), "");
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"config.json"});
}

TEST_F(ReplaceFileTest, AFolderThatIsNotThereCannotBeWrittenIn) {
  const std::string missing = joinPath(folder_, "missing");
  EXPECT_EQ(replaceFile(joinPath(missing, "config.json"), "{}", true).text(),
            "cannot write in " + missing + ": " + systemMessage(kPathNotFound));
}

TEST_F(ReplaceFileTest, AFolderInThePlaceIsLeftAsItWasWithNothingBeside) {
  std::filesystem::create_directory(std::filesystem::path(path_));
  const Error error = replaceFile(path_, "{}", true);
  EXPECT_EQ(error.text().rfind("replace " + path_ + ": ", 0), 0u) << error.text();
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path_)));
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace portal
