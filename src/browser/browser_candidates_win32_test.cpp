/*
 * Checks which places the Windows browser search looks in, their order, and what it returns when
 * they hold nothing. The tests steer it through the process environment and real App Paths
 * registry keys, state shared by the whole process or machine, so the fixture saves the variables
 * before each test and undoes both kinds of change after it. Two tests compare the candidate lists
 * alone, and the last runs the search itself against a temporary folder.
 */
#include "browser/browser_candidates.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "browser/launch.h"
#include "platform/environment.h"
#include "platform/path.h"
#include "platform/temp_dir.h"
#include "platform/utf16.h"

namespace portal {
namespace {

// An empty optional removes the variable, because SetEnvironmentVariableW deletes on a null value;
// an empty string would be passed on as a value instead.
void setVariable(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(toWide(name).c_str(), value ? toWide(*value).c_str() : nullptr);
}

// Sets the variables the browser search reads, and puts them back after.
// No "Browser" in the suite's name: that would count it among the
// real-browser suites, which the Wine run leaves out.
class WindowsChromeAndEdgeSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    savedPath_ = environmentVariable("PATH");
    savedProfile_ = environmentVariable("USERPROFILE");
    savedProgramFiles_ = environmentVariable("ProgramFiles");
    savedProgramFilesX86_ = environmentVariable("ProgramFiles(x86)");
  }
  // Runs after a failed assertion or a skip in the test body too, so no test has to restore
  // anything itself. A variable that was unset at the start is removed again.
  void TearDown() override {
    setVariable("PATH", savedPath_);
    setVariable("USERPROFILE", savedProfile_);
    setVariable("ProgramFiles", savedProgramFiles_);
    setVariable("ProgramFiles(x86)", savedProgramFilesX86_);
    for (const auto& [root, program] : appPathsSet_) RegDeleteKeyW(root, appPathsKey(program).c_str());
  }

  // Registers `path` for `program` the way installers do, until the test ends.
  void setAppPath(HKEY root, const std::string& program, const std::string& path) {
    const std::wstring value = toWide(path);
    // The null value name writes the key's default value, the one the search reads with an empty
    // name. The size is in bytes and counts the terminator: with two-byte wchar_t, a path of 10
    // characters takes 22.
    ASSERT_EQ(RegSetKeyValueW(root, appPathsKey(program).c_str(), nullptr, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // Recorded only once the write succeeded, since a failed assertion returns from this helper
    // first; the test that called it still goes on.
    appPathsSet_.emplace_back(root, program);
  }

 private:
  static std::wstring appPathsKey(const std::string& program) {
    return toWide(R"(SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\)" + program);
  }

  std::optional<std::string> savedPath_;
  std::optional<std::string> savedProfile_;
  std::optional<std::string> savedProgramFiles_;
  std::optional<std::string> savedProgramFilesX86_;
  std::vector<std::pair<HKEY, std::string>> appPathsSet_;
};

TEST_F(WindowsChromeAndEdgeSearch, CandidatesComeInInstallOrderWithPerUserInstallsLast) {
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
  // Stops here on a shorter list, as the next lines index its last two entries.
  ASSERT_EQ(candidates.size(), 6u);
  EXPECT_EQ(candidates[4], R"(AppData\Local\Google\Chrome\Application\chrome.exe)");
  EXPECT_EQ(candidates[5], R"(AppData\Local\Chromium\Application\chrome.exe)");
}

// The paths need not exist: the list only says where to look, and other
// tests that search meanwhile must still find nothing there.
TEST_F(WindowsChromeAndEdgeSearch, FallbacksAreChromesAppPathsThenEdgeInProgramFilesThenEdgesAppPaths) {
  setVariable("ProgramFiles(x86)", R"(C:\Programs32)");
  setVariable("ProgramFiles", R"(C:\Programs64)");
  EXPECT_EQ(fallbackBrowserCandidates(), (std::vector<std::string>{
                                             R"(C:\Programs32\Microsoft\Edge\Application\msedge.exe)",
                                             R"(C:\Programs64\Microsoft\Edge\Application\msedge.exe)",
                                         }));

  // Registered in another order than the one expected below, so the result shows the search's own
  // order: Chrome before Edge, and for Chrome the user's key before the machine's. The user's path
  // carries quotes, which must be gone from the result.
  setAppPath(HKEY_LOCAL_MACHINE, "msedge.exe", R"(C:\Machine\Edge\msedge.exe)");
  setAppPath(HKEY_LOCAL_MACHINE, "chrome.exe", R"(C:\Machine\Chrome\chrome.exe)");
  setAppPath(HKEY_CURRENT_USER, "chrome.exe", R"("C:\User Folder\Chrome\chrome.exe")");
  // An unset folder variable must drop its entry, not leave a relative path, so four candidates
  // remain and not five.
  setVariable("ProgramFiles(x86)", std::nullopt);
  EXPECT_EQ(fallbackBrowserCandidates(), (std::vector<std::string>{
                                             R"(C:\User Folder\Chrome\chrome.exe)",
                                             R"(C:\Machine\Chrome\chrome.exe)",
                                             R"(C:\Programs64\Microsoft\Edge\Application\msedge.exe)",
                                             R"(C:\Machine\Edge\msedge.exe)",
                                         }));
}

TEST_F(WindowsChromeAndEdgeSearch, FindsChromeOnPathOrFallsBackToTheLinuxName) {
  // Entries 2 and 3 are fixed machine-wide paths that no variable can redirect, so a Chrome
  // installed there would be found whatever the test sets.
  for (int installed : {2, 3}) {
    if (std::filesystem::exists(std::filesystem::path(toWide(browserCandidates()[installed])))) {
      GTEST_SKIP() << "Chrome is installed on this machine";
    }
  }
  Result<std::string> folder = makeTempDirectory("browser-search");
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  // The new, empty folder becomes both the whole PATH and the profile, so bare names and per-user
  // paths miss alike.
  setVariable("PATH", folder.value());
  setVariable("USERPROFILE", folder.value());
  EXPECT_EQ(findBrowserExecutable(), "google-chrome");

  // "chrome" takes the extension from PATHEXT.
  const std::string chrome = joinPath(folder.value(), "chrome.exe");
  // The temporary stream closes the file at the end of this statement, before the search looks for
  // it. Two bytes make no working program: only the lookup is tested.
  std::ofstream(std::filesystem::path(toWide(chrome))) << "MZ";
  EXPECT_EQ(findBrowserExecutable(), chrome);
  removeTree(folder.value());
}

}  // namespace
}  // namespace portal
