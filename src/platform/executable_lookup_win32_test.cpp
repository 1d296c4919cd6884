/*
 * Checks the Windows lookupExecutable against real files, varying PATH, PATHEXT and
 * NoDefaultCurrentDirectoryInExePath. SetUp records those variables and the current directory
 * before it changes them, then clears the last two so that the machine's own settings cannot sway
 * a result. Tests create files, set variables and compare the exact path or error text. All this
 * state belongs to the process, so the tests must run one at a time within it.
 */
#include "platform/executable_lookup.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/path.h"
#include "platform/temp_dir.h"
#include "platform/utf16.h"

namespace portal {
namespace {

namespace fs = std::filesystem;

// No value becomes a null pointer, which deletes the variable; an empty string is passed on as an
// empty value. The converted text lives until the call returns.
void setVariable(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(toWide(name).c_str(), value ? toWide(*value).c_str() : nullptr);
}

// Folders "a", "b" and "cwd" in a fresh temporary directory, the last one
// made current. The lookup variables and the current directory are
// restored afterwards.
class WindowsExecutableLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "PATHEXT", "NoDefaultCurrentDirectoryInExePath"}) {
      saved_[name] = environmentVariable(name);
    }
    // Saved before the first assertion, because TearDown restores it even when SetUp stops early.
    savedCwd_ = fs::current_path();
    Result<std::string> dir = makeTempDirectory("lookup-test");
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    root_ = dir.value();
    // The paths go through UTF-16, since fs::path would read a narrow string in the active code
    // page.
    for (const char* sub : {"a", "b", "cwd"}) fs::create_directory(fs::path(toWide(joinPath(root_, sub))));
    fs::current_path(fs::path(toWide(joinPath(root_, "cwd"))));
    setVariable("PATHEXT", std::nullopt);
    setVariable("NoDefaultCurrentDirectoryInExePath", std::nullopt);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) setVariable(name, value);
    // Must come before removeTree: Windows does not delete a folder that is a process's current
    // directory.
    fs::current_path(savedCwd_);
    if (!root_.empty()) removeTree(root_);
  }

  // The content is never run or read; the lookup looks only at file attributes.
  std::string makeFile(const std::string& relative) {
    std::string path = joinPath(root_, relative);
    std::ofstream(fs::path(toWide(path))) << "MZ";
    return path;
  }
  std::string dir(const char* sub) { return joinPath(root_, sub); }

  std::map<std::string, std::optional<std::string>> saved_;
  fs::path savedCwd_;
  std::string root_;
};

TEST_F(WindowsExecutableLookup, SearchesPathWithTheExtensionsFromPathext) {
  makeFile("a\\tool.txt");
  const std::string tool = makeFile("b\\tool.cmd");
  const std::string browser = makeFile("b\\browser.exe");
  // Gives a;;"b": the empty entry is dropped and the quotes are stripped from the last one.
  setVariable("PATH", dir("a") + ";;\"" + dir("b") + "\"");

  // Lower-cased to .cmd and .exe, so "tool" misses tool.txt in the first folder and matches
  // b\tool.cmd. The returned path carries the lower-cased extension, which is why the file names
  // here are lower case.
  setVariable("PATHEXT", ".Cmd;.EXE");
  EXPECT_EQ(lookupExecutable("tool").value(), tool);
  EXPECT_EQ(lookupExecutable("browser").value(), browser);
  EXPECT_EQ(lookupExecutable("browser.exe").value(), browser);

  setVariable("PATHEXT", "");  // the default list
  EXPECT_EQ(lookupExecutable("tool").value(), tool);
  setVariable("PATHEXT", ";TXT;");  // lower-cased, a point put in front
  EXPECT_EQ(lookupExecutable("tool").value(), dir("a") + "\\tool.txt");
  setVariable("PATHEXT", ".exe");
  EXPECT_EQ(lookupExecutable("tool").error().text(), "exec: \"tool\": executable file not found in %PATH%");
}

TEST_F(WindowsExecutableLookup, RefusesAMatchOnlyInTheCurrentDirectory) {
  makeFile("cwd\\chrome.exe");
  setVariable("PATH", dir("a"));
  EXPECT_EQ(lookupExecutable("chrome").error().text(),
            "exec: \"chrome\": cannot run executable found relative to current directory");

  // The lookup tests only whether this variable exists, so any value stops it from looking in the
  // current directory.
  setVariable("NoDefaultCurrentDirectoryInExePath", "1");
  EXPECT_EQ(lookupExecutable("chrome").error().text(), "exec: \"chrome\": executable file not found in %PATH%");

  // A copy along PATH is taken instead of the current directory's.
  const std::string onPath = makeFile("a\\chrome.exe");
  // Unset again so that the current directory's match is noted first and the one along PATH still
  // wins.
  setVariable("NoDefaultCurrentDirectoryInExePath", std::nullopt);
  EXPECT_EQ(lookupExecutable("chrome").value(), onPath);
}

TEST_F(WindowsExecutableLookup, PathsMustNameAnExistingFileWithOrWithoutAnExtension) {
  const std::string chrome = makeFile("a\\chrome.exe");
  setVariable("PATH", "");
  EXPECT_EQ(lookupExecutable(chrome).value(), chrome);
  // Without PATHEXT the default list applies: .com is tried and missed, then .exe matches. The
  // slash stays as given.
  EXPECT_EQ(lookupExecutable(dir("a") + "/chrome").value(), dir("a") + "/chrome.exe");
  EXPECT_EQ(lookupExecutable("..\\a\\chrome").value(), "..\\a\\chrome.exe");  // relative to the current directory
  EXPECT_FALSE(lookupExecutable(dir("b")).ok());                              // a directory
  EXPECT_FALSE(lookupExecutable(dir("b") + "\\chrome.exe").ok());
}

}  // namespace
}  // namespace portal
