// The commands that setup's summary tells the user to run, pasted into a
// shell, start the program with exactly the options it means (the portal
// too, where setup's settings could not be saved), whatever the program's
// folder and the portal's address hold.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/temp_dir.h"
#include "testsupport/installed_program.h"
#include "testsupport/portal_server.h"
#include "testsupport/run_program.h"

namespace portal {
namespace {

namespace fs = std::filesystem;

// The text between `before` and the end of its line, or `after` if that
// comes first.
std::string between(const std::string& text, const std::string& before, const std::string& after) {
  const std::size_t start = text.find(before);
  if (start == std::string::npos) return "(\"" + before + "\" not shown)";
  const std::size_t from = start + before.size();
  const std::size_t end = std::min(text.find('\n', from), text.find(after, from));
  return text.substr(from, end - from);
}

class SetupSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> dir = makeTempDirectory("portal-login-summary-");
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    root_ = dir.value();
  }
  void TearDown() override { EXPECT_FALSE(removeTree(root_)); }

  std::string root_;
};

TEST_F(SetupSummaryTest, EachCommandPastedIntoTheShellStartsTheProgramWithExactlyItsWords) {
  const std::string& root = root_;
  // A folder name that a shell would read as several words, commands and
  // patterns. (Without "%", which no desktop's autostart entry can start.)
  const std::string folder = root + "/it's \"R&D\" $(touch x) `touch y`;|*~ !x! ^ caf\xC3\xA9 \xF0\x9F\x98\x80";
  fs::create_directories(fs::path(folder));
  fs::create_directory(fs::path(root + "/config"));
  const std::string program = folder + "/portal-login";
  fs::copy_file(PORTAL_LOGIN_EXE, fs::path(program));

  auto server = PortalServer::start(0, {}, demoPortalPagePath(), "127.0.0.2");
  ASSERT_TRUE(server.ok()) << server.error().text();
  // The characters that an address may hold as they are, most of them a shell's.
  const std::string portal = server.value()->pageUrl() + "?from=$(touch%20x)&next=;a*~!x!&q='it''s'+(1),@:=/";
  const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", root + "/config"},
                                                  {"DISPLAY", ""},
                                                  {"WAYLAND_DISPLAY", ""},
                                                  {"PATH", "/nonexistent"},
                                                  {"DBUS_SESSION_BUS_ADDRESS", kNoSessionBus}};
  // Without a browser to check with: config.json in plain text, the portal,
  // the credentials, save anyway, and whether to sign in at every logon.
  const auto setup = [&](const char* everyLogon) {
    fs::remove(fs::path(folder + "/config.json"));
    const std::string answers = "\n" + portal + "\njane\nsecret\ny\n" + everyLogon + "\n";
    return runProgram("/bin/sh", {"-c", "printf '%s' \"$1\" | exec \"$0\" --setup", program, answers}, env,
                      std::chrono::seconds(60));
  };
  struct Command {
    std::string line;
    std::vector<std::string> words;
  };
  std::vector<Command> commands;
  // With its settings saved, a run needs no option to find the portal;
  // where they cannot be saved (their folder's name is a file), the
  // commands name it.
  for (const bool settingsSaved : {true, false}) {
    if (!settingsSaved) {
      fs::remove_all(fs::path(root + "/config/portal-login"));
      std::ofstream(root + "/config/portal-login") << "not a folder";
    }
    const std::vector<std::string> options =
        settingsSaved ? std::vector<std::string>{} : std::vector<std::string>{"--portal", portal};
    const ProgramOutput once = setup("n");
    ASSERT_EQ(once.exitCode, 0) << once.out;
    const ProgramOutput everyLogon = setup("y");
    ASSERT_EQ(everyLogon.exitCode, 0) << everyLogon.out;
    std::vector<std::string> signIn = {program};
    signIn.insert(signIn.end(), options.begin(), options.end());
    std::vector<std::string> watch = {program, "--stay-signed-in"};
    watch.insert(watch.end(), options.begin(), options.end());
    commands.push_back({between(once.out, "To sign in, run ", "; run it with --setup"), signIn});
    commands.push_back({between(everyLogon.out, "At every logon this starts and keeps you signed in: ", "\n"), watch});
    commands.push_back({between(everyLogon.out, "To sign in once by hand: ", "\n"), signIn});
    commands.push_back({between(everyLogon.out, "To see how it is doing: ", "\n"), {program, "--status"}});
    commands.push_back({between(everyLogon.out, "To undo it: ", " (config.json stays)."), {program, "--uninstall"}});
  }

  // In the program's place, one that writes down its name and arguments,
  // each ended by a NUL.
  fs::remove(fs::path(program));
  std::ofstream(program)
      << "#!/bin/sh\nfor word in \"$0\" \"$@\"; do printf '%s\\000' \"$word\"; done >\"${0%/*}/recorded\"\n";
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  for (const Command& command : commands) {
    SCOPED_TRACE(command.line);
    const ProgramOutput out = runProgram("/bin/sh", {"-c", "cd '" + root + "' || exit 9\n" + command.line});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    std::string expected;
    for (const std::string& word : command.words) expected += word + '\0';
    Result<std::string> recorded = readWholeFile(folder + "/recorded");
    EXPECT_EQ(recorded.ok() ? recorded.value() : recorded.error().text(), expected);
    fs::remove(fs::path(folder + "/recorded"));
  }
  // No word ran as a command of its own.
  EXPECT_FALSE(fs::exists(fs::path(root + "/x")));
  EXPECT_FALSE(fs::exists(fs::path(root + "/y")));
}

}  // namespace
}  // namespace portal
