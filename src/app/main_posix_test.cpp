// The program as a whole, run as a child process from a directory of its
// own, for the failures that end it before any browser starts, and for
// the runs that are kept out of core dumps.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system_message.h"
#include "platform/temp_dir.h"
#include "testsupport/installed_program.h"
#include "testsupport/pty_program_posix.h"
#include "testsupport/run_program.h"

namespace portal {
namespace {

namespace fs = std::filesystem;

class ProgramStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> dir = makeTempDirectory("portal-login-test-");
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    // The program reports its directory as the system resolves it.
    dir_ = fs::canonical(dir.value()).string();
    exe_ = dir_ + "/portal-login";
    fs::copy_file(PORTAL_LOGIN_EXE, exe_);
  }
  void TearDown() override {
    if (!dir_.empty()) removeTree(dir_);
  }

  void writeConfig(const std::string& bytes) { std::ofstream(dir_ + "/config.json", std::ios::binary) << bytes; }

  // Runs the program and checks that it failed with exactly one fatal line
  // carrying `message`.
  void expectFatal(const std::string& message, const std::vector<std::string>& args = {}) {
    // Settings of the test's own (none): a setup made on this machine
    // changes nothing here.
    ProgramOutput result = runProgram(exe_, args, {{"XDG_CONFIG_HOME", dir_ + "/config"}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    expectFatalLine(result.err, message);
  }

  static void expectFatalLine(const std::string& text, const std::string& message) {
    static const std::regex header(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    const std::size_t headerSize = 20;
    ASSERT_GT(text.size(), headerSize) << text;
    EXPECT_TRUE(std::regex_match(text.substr(0, headerSize), header)) << text;
    EXPECT_EQ(text.substr(headerSize), "FATAL: " + message + "\n");
  }

  std::string dir_;
  std::string exe_;
};

// The program without standard error, as the system starts it at logon,
// failing at once for want of its config.json.
class ProgramLogTest : public ProgramStartTest {
 protected:
  void TearDown() override {
    if (!dir_.empty()) fs::permissions(dir_, fs::perms::owner_all);
    for (const std::string& home : homes_) removeTree(home);
    ProgramStartTest::TearDown();
  }

  // A folder that the program's user owns, for its own files.
  std::string makeHome() {
    std::string home = fs::canonical(makeTempDirectory("portal-login-home-").value()).string();
    homes_.push_back(home);
    if (asRoot()) {
      EXPECT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    }
    return home;
  }

  // Runs the program with standard error closed and, through the shell,
  // the mask of new files' permissions cleared; with `folderWritable` false
  // it cannot write the folder it is in (root runs it as another user).
  void runWithoutStandardError(bool folderWritable, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> command = {"/bin/sh", "-c", "umask 000; exec \"$0\" 2>&-", exe_};
    if (!folderWritable) {
      if (asRoot()) {
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                                         "--regid=" + std::to_string(kNobody), "--clear-groups"});
      } else {
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
      }
    }
    ProgramOutput result = runProgram(command[0], {command.begin() + 1, command.end()}, env);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }

  void expectLogHoldsTheFatalLine(const std::string& log) {
    std::ifstream file(log);
    EXPECT_TRUE(file) << log;
    expectFatalLine(std::string(std::istreambuf_iterator<char>(file), {}),
                    "open " + dir_ + "/config.json: " + systemMessage(ENOENT));
  }

  static bool asRoot() { return ::geteuid() == 0; }
  static fs::perms permissionsOf(const std::string& path) { return fs::status(path).permissions() & fs::perms::mask; }

  static constexpr unsigned kNobody = 65534;
  std::vector<std::string> homes_;
};

TEST_F(ProgramLogTest, TheLineGoesToALogBesideTheProgramThatOnlyItsUserCanRead) {
  runWithoutStandardError(true);
  expectLogHoldsTheFatalLine(dir_ + "/portal-login.log");
  EXPECT_EQ(permissionsOf(dir_ + "/portal-login.log"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ProgramLogTest, ALinkInTheLogsPlaceIsLeftAloneAndTheLineGoesToTheUsersOwnLog) {
  // Past the size at which a log starts afresh, so a followed link empties it.
  const std::string home = makeHome();
  const std::string target = home + "/precious";
  const std::string precious(std::size_t{70} * 1024, 'x');
  std::ofstream(target) << precious;
  fs::create_symlink(target, dir_ + "/portal-login.log");

  runWithoutStandardError(true, {{"XDG_STATE_HOME", home + "/state"}});

  std::ifstream kept(target);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(kept), {}) == precious) << "the link's target changed";
  expectLogHoldsTheFatalLine(home + "/state/portal-login/portal-login.log");
}

TEST_F(ProgramLogTest, AFolderItCannotWriteSendsTheLineToTheUsersOwnLog) {
  const struct {
    const char* where;
    const char* stateHome;  // below the home folder; empty: XDG_STATE_HOME unset
    const char* made;       // the folders the program makes there
  } cases[] = {
      {"XDG_STATE_HOME", "/state", "/state/portal-login"},
      {"the home folder", "", "/.local/state/portal-login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string home = makeHome();
    const std::string stateHome = *c.stateHome == 0 ? "" : home + c.stateHome;
    runWithoutStandardError(false, {{"HOME", home}, {"XDG_STATE_HOME", stateHome}});

    EXPECT_FALSE(fs::exists(dir_ + "/portal-login.log"));
    expectLogHoldsTheFatalLine(home + c.made + "/portal-login.log");
    // Every folder it made is its user's alone.
    for (std::string folder = home + c.made; folder != home; folder = fs::path(folder).parent_path().string()) {
      EXPECT_EQ(permissionsOf(folder), fs::perms::owner_all) << folder;
    }
  }
}

TEST_F(ProgramStartTest, MissingConfigNamesItsFullPath) {
  const std::string path = dir_ + "/config.json";
  expectFatal("open " + path + ": " + systemMessage(ENOENT));
}

TEST_F(ProgramStartTest, UnreadableConfigIsAReadError) {
  fs::create_directory(dir_ + "/config.json");
  expectFatal("read " + dir_ + "/config.json: " + systemMessage(EISDIR));
}

TEST_F(ProgramStartTest, BadConfigEndsWithItsDecodingError) {
  const struct {
    std::string config;
    std::string message;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"\xEF\xBB\xBF{\"username\":\"u\",\"password\":\"p\"}",
       "invalid character '\xC3\xAF' looking for beginning of value"},
      {R"({"username":42,"password":"p"})", "cannot decode number into Config.username of type string"},
      {"{\"username\":\"u\",\"password\":\"p\"}\nx", "invalid character 'x' after top-level value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("config: " + c.config);
    writeConfig(c.config);
    expectFatal(c.message);
  }
}

TEST_F(ProgramStartTest, AnArgumentItCannotUseEndsTheRunBeforeTheConfigIsRead) {
  // No config.json at all: the argument is refused first.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--stay"}, R"(unknown option "--stay")"},
      {{"--stay-signed-in", "-v"}, R"(unknown option "-v")"},
      {{"--help", ""}, R"(unknown option "")"},
      {{"jürgen \"x\""}, R"(unknown option "jürgen \"x\"")"},
      {{"--stay-signed-in", "--portal", "user@10.0.0.1"},
       R"(invalid portal address "user@10.0.0.1": a user name or password ("user@") cannot be part of it)"},
      {{"--portal"}, "--portal needs the portal's address after it, as in --portal 10.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectFatal(c.message, c.args);
  }
}

TEST_F(ProgramStartTest, HelpAndVersionPrintOnStandardOutputAndExitZero) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    ProgramOutput result = runProgram(exe_, {option});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    if (std::string(option) == "--help") {
      for (const char* listed : {"--stay-signed-in", "--setup", "--uninstall", "--status", "--stop", "--portal ADDRESS",
                                 "--config-json", "--help", "--version"})
        EXPECT_NE(result.out.find(std::string("  ") + listed), std::string::npos) << listed << "\n" << result.out;
      // Scripted setups are told how answers are read.
      EXPECT_NE(result.out.find("not a terminal"), std::string::npos) << result.out;
    } else {
      EXPECT_TRUE(std::regex_match(result.out, std::regex("portal-login \\d+\\.\\d+\\.\\d+\n"))) << result.out;
    }
  }
}

// What setup chose, in a settings file in a configuration home of the
// test's own; no credential store can be reached, and the watcher's lock
// and channel are the test's own too.
class ProgramSettingsTest : public ProgramStartTest {
 protected:
  std::map<std::string, std::string> environment() const {
    return {
        {"XDG_CONFIG_HOME", dir_ + "/config"}, {"XDG_RUNTIME_DIR", dir_}, {"DBUS_SESSION_BUS_ADDRESS", kNoSessionBus}};
  }
  std::string settingsPath() const { return dir_ + "/config/portal-login/settings.json"; }
  void writeSettings(const std::string& json) const {
    fs::create_directories(dir_ + "/config/portal-login");
    std::ofstream(settingsPath()) << json;
  }
  void expectFatalWith(const std::string& message, const std::vector<std::string>& args) {
    ProgramOutput result = runProgram(exe_, args, environment());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    expectFatalLine(result.err, message);
  }
};

TEST_F(ProgramSettingsTest, ASettingsFileThatCannotBeUsedEndsTheRunNamingItBeforeAnyBrowser) {
  writeConfig(R"({"username": "jane", "password": "secret"})");
  const struct {
    const char* settings;
    std::string reason;
  } cases[] = {
      {"{\"portal\": ", "not a JSON object"},
      {R"({"portal": "10.0.0.1/x", "credentials": "config.json"})",
       R"(invalid portal address "10.0.0.1/x": an address with a path must begin with http:// or https://)"},
      {R"({"portal": "10.0.0.1", "credentials": "keyring"})",
       R"("credentials" must be "credential store" or "config.json")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    writeSettings(c.settings);
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--stay-signed-in"}, {"--config-json"}}) {
      expectFatalWith("cannot use the settings that setup saved: " + settingsPath() + ": " + c.reason +
                          "; run portal-login --setup again to save them anew",
                      args);
    }
  }
  // Options that say everything leave the file unread: here, a browser
  // that cannot be found.
  ProgramOutput result = runProgram(exe_, {"--portal", "10.0.0.1", "--config-json"},
                                    {{"XDG_CONFIG_HOME", dir_ + "/config"}, {"PATH", dir_}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err.find("settings"), std::string::npos) << result.err;
}

TEST_F(ProgramSettingsTest, TheSettingsSayWhereTheCredentialsAreAndTheOptionsOverrideThem) {
  // No config.json: reading it fails with its path; the store fails with
  // its own reason, as no Secret Service answers.
  const std::string noConfig = "open " + dir_ + "/config.json: " + systemMessage(ENOENT);
  const auto storeFails = [&](const std::vector<std::string>& args) {
    ProgramOutput result = runProgram(exe_, args, environment());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("FATAL: the system's credential store cannot be used: "), std::string::npos)
        << result.err;
  };
  writeSettings(R"({"portal": "10.0.0.7", "credentials": "credential store"})");
  storeFails({});
  storeFails({"--stay-signed-in"});
  expectFatalWith(noConfig, {"--config-json"});
  expectFatalWith(noConfig, {"--stay-signed-in", "--config-json", "--portal", "10.0.0.1"});
  writeSettings(R"({"portal": "10.0.0.7", "credentials": "config.json"})");
  expectFatalWith(noConfig, {});
  storeFails({"--stored-credentials"});
}

TEST_F(ProgramSettingsTest, TheFirstRunWithoutSetupSaysWhereToBeginOnATerminalOnly) {
  const std::string fatal = "FATAL: open " + dir_ + "/config.json: " + systemMessage(ENOENT) + "\r\n";
  const std::string hint = "To set the program up, run: portal-login --setup\r\n";
  {
    auto run = PtyProgram::start(exe_, {}, environment());
    ASSERT_TRUE(run.ok()) << run.error().text();
    EXPECT_EQ(run.value().wait(std::chrono::seconds(20)), 1);
    const std::string& shown = run.value().shown();
    ASSERT_GT(shown.size(), 20U) << shown;
    EXPECT_EQ(shown.substr(20), fatal + hint);
  }
  {
    // Standard error in a file, the rest on the terminal: the fatal line
    // alone, in the file.
    const std::string errFile = dir_ + "/err.txt";
    auto run = PtyProgram::start("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", exe_, errFile}, environment());
    ASSERT_TRUE(run.ok()) << run.error().text();
    EXPECT_EQ(run.value().wait(std::chrono::seconds(20)), 1);
    EXPECT_EQ(run.value().shown(), "");
    std::ifstream written(errFile);
    expectFatalLine(std::string(std::istreambuf_iterator<char>(written), {}),
                    "open " + dir_ + "/config.json: " + systemMessage(ENOENT));
  }
  // After a setup, the missing file is trouble of another kind.
  writeSettings(R"({"portal": "10.0.0.7", "credentials": "config.json"})");
  auto run = PtyProgram::start(exe_, {}, environment());
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(run.value().wait(std::chrono::seconds(20)), 1);
  EXPECT_EQ(run.value().shown().substr(20), fatal);
}

TEST_F(ProgramSettingsTest, StatusAndStopSayThatNoWatcherRuns) {
  ProgramOutput status = runProgram(exe_, {"--status"}, environment());
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(status.out,
            "Nothing keeps you signed in on this machine now: no portal-login --stay-signed-in runs for you. To start "
            "one, run: portal-login --stay-signed-in\n");
  ProgramOutput stop = runProgram(exe_, {"--stop"}, environment());
  EXPECT_EQ(stop.exitCode, 0);
  EXPECT_EQ(stop.err, "");
  EXPECT_EQ(stop.out, "Nothing to stop: no portal-login --stay-signed-in runs for you on this machine.\n");
}

// The soft and hard core file size limits of process `pid`, as
// /proc/<pid>/limits shows them.
std::string coreLimits(const std::string& pid) {
  std::ifstream limits("/proc/" + pid + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream words(line.substr(std::string_view("Max core file size").size()));
    std::string soft, hard;
    words >> soft >> hard;
    return soft.append(" ").append(hard);
  }
  return "<no core limit in /proc/" + pid + "/limits>";
}

// The owner of /proc/<pid>/status: the process's user while it is
// dumpable, root once it is not.
std::optional<uid_t> procOwner(long pid) {
  struct stat info {};
  if (::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &info) != 0) return std::nullopt;
  return info.st_uid;
}

TEST_F(ProgramStartTest, OnlySetupAndTheWatcherAreKeptOutOfCoreDumps) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  constexpr uid_t kNobody = 65534;
  // The program runs as nobody, whose /proc entries are root's only when
  // it is not dumpable.
  fs::permissions(dir_, fs::perms::all);
  const std::string config = dir_ + "/config.json";
  std::ofstream(config) << R"({"username": "jane", "password": "secret"})";
  ASSERT_EQ(::chown(config.c_str(), kNobody, kNobody), 0);
  // A browser that never answers, which the program waits 20 s for.
  const std::string browserPid = dir_ + "/browser.pid";
  fs::create_directory(dir_ + "/bin");
  std::ofstream(dir_ + "/bin/chromium") << "#!/bin/sh\necho $$ > " + browserPid + "\nexec /bin/sleep 30\n";
  fs::permissions(dir_ + "/bin/chromium", fs::perms::all);
  const std::map<std::string, std::string> env = {
      {"HOME", dir_},   {"XDG_CONFIG_HOME", dir_}, {"XDG_RUNTIME_DIR", dir_},
      {"TMPDIR", dir_}, {"PATH", dir_ + "/bin"},   {"DBUS_SESSION_BUS_ADDRESS", kNoSessionBus}};
  const std::string ownLimits = coreLimits("self");
  ASSERT_NE(ownLimits.substr(ownLimits.find(' ') + 1), "0") << "the tests' own hard limit tells nothing";

  const struct {
    std::vector<std::string> args;
    bool keptOut;
  } cases[] = {{{"--setup"}, true}, {{"--stay-signed-in"}, true}, {{}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "one-shot run" : c.args.front());
    fs::remove(browserPid);
    std::vector<std::string> args = {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                                     "--clear-groups", exe_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = PtyProgram::start("/usr/bin/setpriv", args, env);
    ASSERT_TRUE(run.ok()) << run.error().text();
    // Past the start of its mode: at setup's first question, or with its
    // browser started.
    std::optional<long> browser;
    if (c.args == std::vector<std::string>{"--setup"}) {
      ASSERT_TRUE(run.value().waitFor("in config.json instead, in plain text? [Y/n] ", std::chrono::seconds(20)))
          << run.value().shown();
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!browser && std::chrono::steady_clock::now() < deadline) {
        std::ifstream recorded(browserPid);
        long pid = 0;
        if (recorded >> pid) browser = pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_TRUE(browser) << run.value().shown();
    }
    const std::string limits = coreLimits(std::to_string(run.value().pid()));
    EXPECT_EQ(procOwner(run.value().pid()), c.keptOut ? 0 : kNobody);
    if (c.keptOut) {
      EXPECT_EQ(limits, "0 0");
    } else {
      // Its hard limit is the one it was given (sanitizers lower the soft one).
      EXPECT_EQ(limits.substr(limits.find(' ')), ownLimits.substr(ownLimits.find(' ')));
    }
    // What it starts is dumpable again.
    if (browser) {
      EXPECT_EQ(procOwner(*browser), kNobody);
    }
    run.value().kill();
    if (browser) ::kill(static_cast<pid_t>(*browser), SIGKILL);
  }
}

}  // namespace
}  // namespace portal
