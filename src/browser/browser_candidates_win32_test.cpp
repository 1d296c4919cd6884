#include "browser/browser_candidates.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/launch.h"
#include "platform/environment.h"
#include "platform/path.h"
#include "platform/temp_dir.h"
#include "platform/utf16.h"

namespace portal {
namespace {

void setVariable(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(toWide(name).c_str(), value ? toWide(*value).c_str() : nullptr);
}

// Sets the variables the browser search reads, and puts them back after.
class WindowsBrowserSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    savedPath_ = environmentVariable("PATH");
    savedProfile_ = environmentVariable("USERPROFILE");
  }
  void TearDown() override {
    setVariable("PATH", savedPath_);
    setVariable("USERPROFILE", savedProfile_);
  }

 private:
  std::optional<std::string> savedPath_;
  std::optional<std::string> savedProfile_;
};

TEST_F(WindowsBrowserSearch, CandidatesComeInInstallOrderWithPerUserInstallsLast) {
  setVariable("USERPROFILE", R"(C:\Users\Jane)");
  EXPECT_EQ(browserCandidates(), (std::vector<std::string>{
                                     "chrome",
                                     "chrome.exe",
                                     R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)",
                                     R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
                                     R"(C:\Users\Jane\AppData\Local\Google\Chrome\Application\chrome.exe)",
                                     R"(C:\Users\Jane\AppData\Local\Chromium\Application\chrome.exe)",
                                 }));

  // Without a profile folder the per-user installs are looked up relative
  // to wherever the program runs.
  setVariable("USERPROFILE", std::nullopt);
  std::vector<std::string> candidates = browserCandidates();
  ASSERT_EQ(candidates.size(), 6u);
  EXPECT_EQ(candidates[4], R"(AppData\Local\Google\Chrome\Application\chrome.exe)");
  EXPECT_EQ(candidates[5], R"(AppData\Local\Chromium\Application\chrome.exe)");
}

TEST_F(WindowsBrowserSearch, FindsChromeOnPathOrFallsBackToTheLinuxName) {
  for (int installed : {2, 3}) {
    if (std::filesystem::exists(std::filesystem::path(toWide(browserCandidates()[installed])))) {
      GTEST_SKIP() << "Chrome is installed on this machine";
    }
  }
  Result<std::string> folder = makeTempDirectory("browser-search");
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  setVariable("PATH", folder.value());
  setVariable("USERPROFILE", folder.value());
  EXPECT_EQ(findBrowserExecutable(), "google-chrome");

  // "chrome" takes the extension from PATHEXT.
  const std::string chrome = joinPath(folder.value(), "chrome.exe");
  std::ofstream(std::filesystem::path(toWide(chrome))) << "MZ";
  EXPECT_EQ(findBrowserExecutable(), chrome);
  removeTree(folder.value());
}

}  // namespace
}  // namespace portal
