#include "platform/detached_process.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/executable_path.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/utf16.h"

namespace portal {
namespace {

const char* const kRecordVariable = "PORTAL_TEST_RECORD";
const char* const kValueVariable = "PORTAL_TEST_VALUE";

// The program started below: this test program, which writes down what it
// got into the file that PORTAL_TEST_RECORD names (whole, through a rename).
// It does not run otherwise.
TEST(DetachedProcessChild, DISABLED_WritesDownWhatItGot) {
  const std::optional<std::string> record = environmentVariable(kRecordVariable);
  ASSERT_TRUE(record);
  auto present = [](DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE ? "present" : "none";
  };
  {
    std::ofstream out(std::filesystem::path(toWide(*record + ".part")), std::ios::binary);
    out << "value:" << environmentVariable(kValueVariable).value_or("(unset)") << "\n"
        << "streams:" << present(STD_INPUT_HANDLE) << " " << present(STD_OUTPUT_HANDLE) << " "
        << present(STD_ERROR_HANDLE) << "\n"
        << "console:" << (GetConsoleWindow() != nullptr ? "present" : "none") << "\n";
  }
  MoveFileExW(toWide(*record + ".part").c_str(), toWide(*record).c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::optional<std::string> awaitFile(const std::string& path) {
  // Generous: a program starting under Wine on a loaded machine.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    Result<std::string> text = readWholeFile(path);
    if (text.ok()) return text.value();
  }
  return std::nullopt;
}

TEST(DetachedProcess, StartsAProgramWithoutStreamsOrConsoleAndWithTheExtraVariables) {
  Result<std::string> folder = makeTempDirectory("detached-process-test-");
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  Result<std::string> self = executablePath();
  ASSERT_TRUE(self.ok()) << self.error().text();
  const std::string record = folder.value() + "\\record";
  const std::string value = "two words, \xE2\x82\xAC and \"quotes\"";

  // The variable's name in another case replaces ours, as Windows compares names.
  SetEnvironmentVariableW(L"PORTAL_TEST_VALUE", L"ours");
  Result<long> started =
      startDetached(self.value(), {"--gtest_also_run_disabled_tests", "--gtest_filter=DetachedProcessChild.*"},
                    {{kRecordVariable, record}, {"portal_test_value", value}});
  SetEnvironmentVariableW(L"PORTAL_TEST_VALUE", nullptr);
  ASSERT_TRUE(started.ok()) << started.error().text();
  EXPECT_GT(started.value(), 0);
  EXPECT_EQ(awaitFile(record), "value:" + value + "\nstreams:none none none\nconsole:none\n");
  removeTree(folder.value());
}

TEST(DetachedProcess, AProgramThatCannotStartIsAnError) {
  const std::string missing = "C:\\nonexistent\\program.exe";
  Result<long> started = startDetached(missing, {}, {});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text().rfind("start " + missing + ": ", 0), 0u) << started.error().text();
}

}  // namespace
}  // namespace portal
