#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"

namespace portal {

// A place for tests that start a real Chromium, so that every browser they
// start can be found and ended afterwards. It owns a fresh folder with
//   bin/chromium  a wrapper that adds --no-sandbox (tests run as root, and
//                 the program itself never passes that switch), and
//   tmp/          the temporary directory, where the program under test
//                 creates its browser profile; so every browser started
//                 here carries the folder on its command line, and
//   config/       the XDG configuration home, so that the browser's crash
//                 handlers, which detach into sessions of their own, name
//                 the folder too (and nothing is written to the user's).
// While it lives, PATH starts with bin/, TMPDIR is tmp/ and XDG_CONFIG_HOME
// is config/ in this process; all are restored when it ends. Needs an X display (DISPLAY set; the
// test scripts provide one). Ending it kills every process whose command
// line names the folder, with its process group, waits until they are
// gone and removes the folder. Processes are never picked by name.
// One at a time per process; the test's thread only.
class BrowserEnvironment {
 public:
  static Result<std::unique_ptr<BrowserEnvironment>> create();
  ~BrowserEnvironment();
  BrowserEnvironment(const BrowserEnvironment&) = delete;
  BrowserEnvironment& operator=(const BrowserEnvironment&) = delete;

  const std::string& folder() const { return folder_; }
  // <folder>/tmp, the TMPDIR of everything started here.
  std::string tempDirectory() const;
  // <folder>/bin/chromium.
  std::string chromiumWrapper() const;

  // PATH, TMPDIR, XDG_CONFIG_HOME and DISPLAY for a child process started with an
  // environment of its own (e.g. through runProgram's extra variables).
  std::map<std::string, std::string> environmentFor() const;

  // Ids of the live processes whose command line names the folder.
  std::vector<long> browserProcessesAlive() const;
  // Whether the program's browser profile directory is in tmp/ (the
  // browser puts folders of its own there too).
  bool profileDirectoryExists() const;

  // Kills every process that names the folder, with its process group,
  // and waits until none is left; fails if some survive 10 seconds.
  Error endBrowsers();

 private:
  BrowserEnvironment() = default;

  std::string folder_;
  std::string display_;
  // The variables this process had before, restored at the end.
  std::map<std::string, std::optional<std::string>> outerVariables_;
};

// Ids of the live processes (zombies excluded) whose command line contains
// `text`; never this process.
std::vector<long> processesWhoseCommandLineContains(const std::string& text);

// Fixture for real-browser tests: a fresh BrowserEnvironment per test,
// torn down after it. Derive a suite from it whose name contains "Browser".
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  BrowserEnvironment& browserEnvironment() { return *environment_; }

 private:
  std::unique_ptr<BrowserEnvironment> environment_;
};

}  // namespace portal
