// Profiles that earlier runs left behind, removed by the next run of the
// whole program, with real Chromium on some of them.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "browser/launch.h"
#include "platform/fd_posix.h"
#include "platform/process.h"
#include "testsupport/browser_environment.h"
#include "testsupport/installed_program.h"
#include "testsupport/portal_server.h"

namespace portal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LeftoverProfilesBrowserTest : public InstalledProgramTest {
 protected:
  std::string inTemp(const std::string& name) { return browserEnvironment().tempDirectory() + "/" + name; }

  // A real Chromium on the profile `name`, started the way the program
  // starts it, and running once it has told its DevTools address.
  ChildProcess startBrowser(const std::string& name) {
    auto started = ChildProcess::start(
        browserEnvironment().chromiumWrapper(),
        {"--no-first-run", "--user-data-dir=" + inTemp(name), "--remote-debugging-port=0", "about:blank"});
    EXPECT_TRUE(started.ok()) << started.error().text();
    if (!started.ok()) return {};
    auto address = readDevToolsAddress(started.value().output);
    EXPECT_TRUE(address.ok()) << address.error().text();
    return std::move(started.value().process);
  }

  // Sets the modification time of `name` itself, not of what a link names.
  void makeOld(const std::string& name) {
    const timespec hourAgo{std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - 1h), 0};
    const timespec times[2] = {hourAgo, hourAgo};
    ASSERT_EQ(::utimensat(AT_FDCWD, inTemp(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }

  bool exists(const std::string& name) { return fs::exists(fs::symlink_status(inTemp(name))); }

  std::set<std::string> profilesInTemp() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(browserEnvironment().tempDirectory())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("portal-login-profile-")) names.insert(name);
    }
    return names;
  }
};

TEST_F(LeftoverProfilesBrowserTest, ASignInRemovesOnlyTheProfilesNoBrowserUses) {
  // A browser that was killed leaves its lock behind, naming a process
  // that has ended (and been reaped, so that no zombie keeps its id).
  ChildProcess killed = startBrowser("portal-login-profile-101");
  ASSERT_TRUE(fs::is_symlink(inTemp("portal-login-profile-101/SingletonLock")));
  ASSERT_FALSE(browserEnvironment().endBrowsers());
  killed.waitForExit();
  ASSERT_TRUE(fs::is_symlink(inTemp("portal-login-profile-101/SingletonLock")));
  makeOld("portal-login-profile-101");

  // A browser still running on an old profile.
  ChildProcess running = startBrowser("portal-login-profile-102");
  ASSERT_TRUE(fs::is_symlink(inTemp("portal-login-profile-102/SingletonLock")));
  makeOld("portal-login-profile-102");

  // An old profile without a lock, holding links to a folder and a file
  // outside it.
  fs::create_directories(inTemp("outside"));
  std::ofstream(inTemp("outside/keep")) << "kept";
  fs::create_directories(inTemp("portal-login-profile-103/Default"));
  fs::create_directory_symlink(inTemp("outside"), inTemp("portal-login-profile-103/Default/outside"));
  fs::create_symlink(inTemp("outside/keep"), inTemp("portal-login-profile-103/keep"));
  makeOld("portal-login-profile-103");

  // A profile changed a moment ago: a browser starting on it has no lock yet.
  fs::create_directories(inTemp("portal-login-profile-104"));

  // A link named like a profile, to a folder that must stay whole.
  fs::create_directory_symlink(inTemp("outside"), inTemp("portal-login-profile-105"));
  makeOld("portal-login-profile-105");

  // Folders that are no profiles of this program.
  for (const char* other : {"unrelated", "portal-login-profile-1x", "portal-login-profile-"}) {
    fs::create_directories(inTemp(other) + "/inner");
    makeOld(other);
  }

  // Another user's profile.
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    fs::create_directories(inTemp("portal-login-profile-106/Default"));
    ASSERT_EQ(::chown(inTemp("portal-login-profile-106").c_str(), 65534, 65534), 0);
    makeOld("portal-login-profile-106");
  }

  const std::set<std::string> before = profilesInTemp();
  auto portal = PortalServer::start(8090);
  ASSERT_TRUE(portal.ok()) << portal.error().text();
  writeConfig(R"({"username":"jane","password":"secret"})");
  ProgramOutput out = runLogin();
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.out, "");
  auto login = portal.value()->waitForLogin(10s);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "jane");

  EXPECT_FALSE(exists("portal-login-profile-101"));
  EXPECT_TRUE(exists("portal-login-profile-102/SingletonLock"));
  EXPECT_FALSE(processesWhoseCommandLineContains(inTemp("portal-login-profile-102")).empty());
  EXPECT_FALSE(exists("portal-login-profile-103"));
  EXPECT_TRUE(exists("outside/keep"));
  EXPECT_TRUE(exists("portal-login-profile-104"));
  EXPECT_TRUE(fs::is_symlink(inTemp("portal-login-profile-105")));
  EXPECT_EQ(std::distance(fs::directory_iterator(inTemp("outside")), fs::directory_iterator()), 1);
  for (const char* other : {"unrelated/inner", "portal-login-profile-1x/inner", "portal-login-profile-/inner"}) {
    EXPECT_TRUE(exists(other)) << other;
  }
  if (asRoot) {
    EXPECT_TRUE(exists("portal-login-profile-106/Default"));
  }

  // The run's own profile is there, in use by the browser it left open.
  std::vector<std::string> own;
  for (const std::string& name : profilesInTemp()) {
    if (!before.contains(name)) own.push_back(name);
  }
  ASSERT_EQ(own.size(), 1u);
  EXPECT_FALSE(processesWhoseCommandLineContains(inTemp(own[0])).empty());
}

// The changes to the program's standard error, a file in its folder, and
// to the temporary folder, from one queue, which keeps the order they
// happened in. The test's thread only.
class ChangeOrder {
 public:
  ChangeOrder(const std::string& errorFile, const std::string& tempFolder)
      : errorName_(fs::path(errorFile).filename().string()),
        queue_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        errorWatch_(::inotify_add_watch(queue_.get(), fs::path(errorFile).parent_path().c_str(), IN_MODIFY)),
        tempWatch_(::inotify_add_watch(queue_.get(), tempFolder.c_str(), IN_DELETE)) {}

  bool watching() const { return errorWatch_ >= 0 && tempWatch_ >= 0; }

  // Takes in what has happened so far: the first write to standard error,
  // and the first removal of a leftover.
  void read() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(queue_.get(), buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got; ++count_) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if (event->wd == errorWatch_ && name == errorName_ && !lineAt) lineAt = count_;
        if (event->wd == tempWatch_ && name.starts_with("portal-login-profile-1") && !sweepAt) sweepAt = count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::optional<int> lineAt;
  std::optional<int> sweepAt;

 private:
  std::string errorName_;
  Fd queue_;
  int errorWatch_;
  int tempWatch_;
  int count_ = 0;
};

TEST_F(LeftoverProfilesBrowserTest, TheSweepWaitsUntilTheOutcomeIsReported) {
  // No portal: the first outcome comes once the browser has started. A
  // single run ends with it; a run that stays signed in says it and goes on.
  const struct {
    const char* arguments;
    const char* line;
    int exitCode;
  } cases[] = {
      {"", "FATAL: page load error net::ERR_CONNECTION_REFUSED", 1},
      {"--stay-signed-in", "portal unreachable: page load error net::ERR_CONNECTION_REFUSED; trying again", 0},
  };
  writeConfig(R"({"username":"jane","password":"secret"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Hundreds of old leftovers, which take a sweep a while.
    for (int i = 1000; i < 1300; ++i) {
      const std::string name = "portal-login-profile-" + std::to_string(i);
      fs::create_directories(inTemp(name + "/Default"));
      makeOld(name);
    }
    const std::string errorFile = folder_ + "/stderr";
    fs::remove(errorFile);
    ChangeOrder changes(errorFile, browserEnvironment().tempDirectory());
    ASSERT_TRUE(changes.watching());

    auto run = std::async(std::launch::async,
                          [&] { return runLoginWith(std::string(c.arguments) + " 2>>'" + errorFile + "'"); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (run.wait_for(50ms) != std::future_status::ready && std::chrono::steady_clock::now() < giveUp) {
      changes.read();
      if (changes.sweepAt) break;
    }
    // The run that stays signed in is ended as a service manager would end
    // it (a browser that is killed is only started again); the single run
    // ends by itself.
    if (std::string_view(c.arguments) == "--stay-signed-in") {
      for (long pid : processesWhoseCommandLineContains(folder_ + "/portal-login")) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
      }
    }
    ASSERT_FALSE(browserEnvironment().endBrowsers());
    ProgramOutput out = run.get();
    changes.read();

    EXPECT_EQ(out.exitCode, c.exitCode);
    std::ifstream error(errorFile);
    std::string firstLine;
    std::getline(error, firstLine);
    EXPECT_TRUE(std::regex_match(firstLine, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + std::string(c.line))))
        << firstLine;
    ASSERT_TRUE(changes.lineAt) << "no line was written";
    ASSERT_TRUE(changes.sweepAt) << "no leftover was removed";
    EXPECT_LT(*changes.lineAt, *changes.sweepAt) << "a leftover was removed before the outcome's line was written";
  }
}

}  // namespace
}  // namespace portal
