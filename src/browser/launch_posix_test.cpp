/*
 * Checks launching with a shell script in the browser's place, from the switches through the
 * output to the removal of the profile. FakeBrowser puts its script in a fresh folder and points
 * TMPDIR there, so the profiles a launch creates can be counted in that folder. Tests that start a
 * script end the run or let the script exit, then call waitGone before they look at what is left.
 * TMPDIR and PATH are changed for the whole process, so these tests cannot run side by side within
 * one.
 */
#include "browser/launch.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "core/sync.h"
#include "platform/temp_dir.h"
#include "testsupport/environment_variable.h"

namespace portal {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

LaunchFlags programFlags() {
  LaunchFlags flags;
  auto options = defaultLaunchFlags();
  // Goes last so that it overrides the default. The name stays in the table with the value false.
  options.push_back(launchFlag("headless", false));
  for (const auto& option : options) option(flags);
  return flags;
}

TEST(LaunchTest, ProgramArgumentsShowAWindowAndEndWithProfilePortAndBlankPage) {
  LaunchFlags flags = programFlags();
  EXPECT_EQ(defaultLaunchFlags().size(), 25u);
  EXPECT_EQ(flags.size(), 27u);
  auto args = browserArguments(flags, "/tmp/profile-1");
  // Of the 27 names, headless is false and gives nothing; the other 26 plus profile, port and
  // blank page make 29.
  ASSERT_EQ(args.size(), 29u);
  auto has = [&](const std::string& a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  EXPECT_TRUE(has("--hide-scrollbars"));
  EXPECT_TRUE(has("--mute-audio"));
  EXPECT_TRUE(has("--enable-features=NetworkService,NetworkServiceInProcess"));
  EXPECT_TRUE(has("--disable-features=site-per-process,Translate,BlinkGenPropertyTrees"));
  EXPECT_TRUE(has("--force-color-profile=srgb"));
  EXPECT_TRUE(has("--password-store=basic"));
  for (const auto& a : args) {
    EXPECT_EQ(a.find("headless"), std::string::npos) << a;
    EXPECT_EQ(a.find("sandbox"), std::string::npos) << a;
  }
  // The switches fill places 0 to 25 in no fixed order, so only the three arguments after them can
  // be checked by position.
  EXPECT_EQ(args[26], "--user-data-dir=/tmp/profile-1");
  EXPECT_EQ(args[27], "--remote-debugging-port=0");
  EXPECT_EQ(args[28], "about:blank");
}

TEST(LaunchTest, SwitchValuesBecomeArguments) {
  LaunchFlags flags{{"off", false}, {"empty", std::string()}, {"remote-debugging-port", std::string("9222")}};
  auto args = browserArguments(flags, "");
  // The table has no order, so the switches are sorted before comparing. The last argument is left
  // out of the sort because its place is part of the check.
  std::sort(args.begin(), args.end() - 1);
  // "off" disappears, the given port replaces the default 0, and the empty profile directory adds
  // no argument.
  EXPECT_EQ(args, (std::vector<std::string>{"--empty=", "--remote-debugging-port=9222", "about:blank"}));
}

// A stand-in browser: a shell script in a fresh folder that also serves as
// the launch's TMPDIR.
class FakeBrowser {
 public:
  explicit FakeBrowser(const std::string& body)
      : folder_(makeTempDirectory("launch-test-").value()), script_(folder_ + "/browser") {
    // The temporary stream is closed at the end of this statement, so the script is complete and
    // no longer open for writing when it is started.
    std::ofstream(script_) << "#!/bin/sh\n" << body << "\n";
    ::chmod(script_.c_str(), 0755);
    launcher_.executablePath = script_;
    launcher_.addressTimeout = milliseconds(2000);
    const char* old = std::getenv("TMPDIR");
    // Copied at once, since changing the variable may invalidate the pointer from getenv.
    if (old) oldTmp_ = old;
    setEnvironmentVariable("TMPDIR", folder_);
  }
  ~FakeBrowser() {
    // An empty oldTmp_ stands for a variable that had no value before.
    setEnvironmentVariable("TMPDIR", oldTmp_.empty() ? std::nullopt : std::optional(oldTmp_));
    removeTree(folder_);
  }
  Result<LaunchedBrowser> launch(const Context& run) {
    // The callback uses this object from the waiter thread, so a test that started a browser has
    // to see waitGone succeed before the object is destroyed.
    return launchBrowser(run, launcher_, [this] { gone_.fire(); });
  }
  BrowserLauncher& launcher() { return launcher_; }
  const std::string& folder() const { return folder_; }
  bool waitGone() { return gone_.wait(Context::withTimeout(Context::background(), milliseconds(5000)).first); }
  // Lists directories only, which leaves out the script and other plain files in the folder.
  std::vector<std::string> profiles() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.is_directory()) out.push_back(entry.path().filename().string());
    }
    return out;
  }

 private:
  std::string folder_;
  std::string script_;
  std::string oldTmp_;
  BrowserLauncher launcher_;
  Signal gone_;
};

TEST(LaunchTest, FindsTheDevToolsLineAfterOtherOutput) {
  struct Case {
    const char* body;
    const char* want;
  };
  // The second case writes to standard error, puts the prefix mid-line first, where it must not
  // match, and ends the real line with "\r\n", which must be trimmed. `exec` makes sleep take the
  // shell's place, so the kill reaches the process that holds the output open.
  const Case cases[] = {
      {"echo one; echo 'DevTools listening on ws://127.0.0.1:1/a'; exec sleep 30", "ws://127.0.0.1:1/a"},
      {"echo 'x DevTools listening on ws://no' >&2; printf 'DevTools listening on ws://127.0.0.1:2/b\\r\\n' >&2; exec "
       "sleep 30",
       "ws://127.0.0.1:2/b"},
  };
  for (const auto& c : cases) {
    FakeBrowser browser(c.body);
    auto [run, end] = Context::withCancel(Context::background());
    auto launched = browser.launch(run);
    ASSERT_TRUE(launched.ok()) << launched.error().text();
    EXPECT_EQ(launched.value().devToolsAddress, c.want);
    // The profile must exist while the browser runs, or finding none after the exit would prove
    // nothing.
    ASSERT_EQ(browser.profiles().size(), 1u);
    EXPECT_EQ(browser.profiles()[0].rfind("portal-login-profile-", 0), 0u);
    // Ending the run kills the browser; its profile then goes away.
    end();
    EXPECT_TRUE(browser.waitGone());
    EXPECT_TRUE(browser.profiles().empty());
  }
}

TEST(LaunchTest, ABrowserThatExitsEarlyReportsItsCompleteLines) {
  FakeBrowser browser("echo one; echo two >&2; echo three; printf 'partial'");
  auto launched = browser.launch(Context::background());
  ASSERT_FALSE(launched.ok());
  // "two" comes from standard error, yet it is expected in the order written; "partial" has no
  // newline and is left out.
  EXPECT_EQ(launched.error().text(), "chrome failed to start:\none\ntwo\nthree\n");
  EXPECT_TRUE(browser.waitGone());
  EXPECT_TRUE(browser.profiles().empty());
}

TEST(LaunchTest, NoDevToolsLineInTimeLeavesTheBrowserRunning) {
  FakeBrowser browser("echo starting; exec sleep 30");
  browser.launcher().addressTimeout = milliseconds(300);
  auto [run, end] = Context::withCancel(Context::background());
  auto launched = browser.launch(run);
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error().text(), "websocket url timeout reached");
  // The launch has failed but the process is still running, and a profile is removed only after
  // the exit.
  EXPECT_EQ(browser.profiles().size(), 1u);
  end();
  EXPECT_TRUE(browser.waitGone());
}

TEST(LaunchTest, AGivenProfileDirectoryIsUsedAndKept) {
  // The arguments are written before the address line is printed, so the file is ready once launch
  // returns.
  FakeBrowser browser("echo \"$@\" > \"$TMPDIR/args\"; echo 'DevTools listening on ws://x'; exec sleep 30");
  std::string own = browser.folder() + "/own-profile";
  fs::create_directory(own);
  browser.launcher().flags["user-data-dir"] = own;
  auto [run, end] = Context::withCancel(Context::background());
  auto launched = browser.launch(run);
  ASSERT_TRUE(launched.ok()) << launched.error().text();
  EXPECT_FALSE(launched.value().browser->createdProfileDirectory);
  std::string args;
  std::getline(std::ifstream(browser.folder() + "/args"), args);
  // The directory appears once, from the switch itself; none is added for a created profile.
  EXPECT_EQ(args, "--user-data-dir=" + own + " --remote-debugging-port=0 about:blank");
  end();
  EXPECT_TRUE(browser.waitGone());
  // Checked after waitGone, when the waiter has passed the point where it would have removed a
  // created profile.
  EXPECT_TRUE(fs::exists(own));
}

TEST(LaunchTest, AMissingBrowserFailsToStartAndLeavesNoProfile) {
  FakeBrowser browser("true");
  browser.launcher().executablePath = browser.folder() + "/no-such-browser";
  auto launched = browser.launch(Context::background());
  ASSERT_FALSE(launched.ok());
  EXPECT_NE(launched.error().text().find("no-such-browser"), std::string::npos) << launched.error().text();
  // Needs no waitGone: no waiter was started, and launchBrowser removes the profile before it
  // returns the error.
  EXPECT_TRUE(browser.profiles().empty());
}

TEST(LaunchTest, FindsTheBrowserOnPathOrFallsBackToItsName) {
  std::string folder = makeTempDirectory("find-browser-").value();
  const char* oldPath = std::getenv("PATH");
  std::string saved = oldPath ? oldPath : "";
  setEnvironmentVariable("PATH", folder);
  // The folder is still empty. The result may be a browser installed elsewhere or the bare name,
  // so the test only rules out a path in this folder.
  EXPECT_EQ(findBrowserExecutable().find(folder), std::string::npos);
  std::ofstream(folder + "/chromium") << "#!/bin/sh\n";
  ::chmod((folder + "/chromium").c_str(), 0755);
  EXPECT_EQ(findBrowserExecutable(), folder + "/chromium");
  std::ofstream(folder + "/google-chrome") << "#!/bin/sh\n";
  ::chmod((folder + "/google-chrome").c_str(), 0755);
  // Both names now resolve, so this shows that google-chrome is tried before chromium.
  EXPECT_EQ(findBrowserExecutable(), folder + "/google-chrome");
  setEnvironmentVariable("PATH", saved);
  removeTree(folder);
}

}  // namespace
}  // namespace portal
