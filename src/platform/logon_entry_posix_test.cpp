#include "platform/logon_entry.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/executable_lookup.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/temp_dir.h"
#include "testsupport/environment_variable.h"
#include "testsupport/run_program.h"

namespace portal {
namespace {

namespace fs = std::filesystem;
using Command = std::vector<std::string>;

// Every character the Desktop Entry rules treat specially, in the program's
// path and in its arguments.
const Command kHardCommand = {
    "/opt/portal login/it's \"quoted\" $HOME `x` back\\slash ~ \xC3\xBC/portal-login",
    "--portal",
    "http://gw/a%20b?x=$HOME&y=`id`",
    "back\\slash\\",
    "\\\"",
    "",
    "na\xC3\xAFve \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC",
    "100%",
    "%f",
    "%%",
    "~user",
    "a=b;c",
    "*?#()<>|&'",
    " both ends ",
};

// Points XDG_CONFIG_HOME at a fresh folder (with a space in its path) for
// the test, and puts the variables back after.
class LogonEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedConfigHome_ = environmentVariable("XDG_CONFIG_HOME");
    savedHome_ = environmentVariable("HOME");
    Result<std::string> dir = makeTempDirectory("logon-entry-test");
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    dir_ = dir.value();
    configHome_ = joinPath(dir_, "config home");
    setEnvironmentVariable("XDG_CONFIG_HOME", configHome_);
  }
  void TearDown() override {
    setEnvironmentVariable("XDG_CONFIG_HOME", savedConfigHome_);
    setEnvironmentVariable("HOME", savedHome_);
    if (!dir_.empty()) removeTree(dir_);
  }

  std::string autostart() const { return joinPath(configHome_, "autostart"); }
  std::string entry() const { return joinPath(autostart(), "portal-login.desktop"); }

  static void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string dir_;
  std::string configHome_;

 private:
  std::optional<std::string> savedConfigHome_;
  std::optional<std::string> savedHome_;
};

std::optional<Command> commandNow() {
  Result<std::optional<Command>> command = logonEntryCommand();
  EXPECT_TRUE(command.ok()) << command.error().text();
  return command.ok() ? command.value() : std::nullopt;
}

TEST_F(LogonEntryTest, WritesReadsBackReplacesAndRemovesItsOwnEntry) {
  EXPECT_EQ(logonEntryLocation(), entry());
  EXPECT_EQ(commandNow(), std::nullopt);
  ASSERT_TRUE(removeLogonEntry().ok());
  EXPECT_FALSE(removeLogonEntry().value());

  // The folders are made as needed.
  ASSERT_FALSE(installLogonEntry({"/opt/portal-login/portal-login", "--portal", "10.0.0.1"}));
  EXPECT_EQ(readWholeFile(entry()).value(),
            "[Desktop Entry]\n"
            "# Written by portal-login, which replaces or removes it when asked to.\n"
            "Type=Application\n"
            "Name=Portal login\n"
            "Comment=Sign in at the network portal\n"
            "Exec=/opt/portal-login/portal-login --portal 10.0.0.1\n"
            "Terminal=false\n"
            "X-Portal-Login=1\n");

  // The two levels of escaping, as the rules' own examples spell them: a
  // backslash in quotes is four in the file, a dollar sign two and one.
  ASSERT_FALSE(installLogonEntry({"/a b/p", "x\\y", "$v", "50%", "it's"}));
  EXPECT_NE(readWholeFile(entry()).value().find("\nExec=\"/a b/p\" \"x\\\\\\\\y\" \"\\\\$v\" 50%% \"it's\"\n"),
            std::string::npos)
      << readWholeFile(entry()).value();

  ASSERT_FALSE(installLogonEntry(kHardCommand));
  EXPECT_EQ(commandNow(), kHardCommand);
  // Replaced through a file of another name, which is gone.
  std::vector<std::string> names;
  for (const auto& file : fs::directory_iterator(autostart())) names.push_back(file.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"portal-login.desktop"});

  EXPECT_TRUE(removeLogonEntry().value());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(commandNow(), std::nullopt);
  EXPECT_FALSE(removeLogonEntry().value());
}

TEST_F(LogonEntryTest, AFileInItsPlaceWithoutItsMarkIsLeftAlone) {
  const std::string kNotOurs = entry() + " is not an entry this program wrote; it is left as it is";
  const std::string ours = joinPath(dir_, "ours.desktop");
  write(ours, "[Desktop Entry]\nExec=/p\nX-Portal-Login=1\n");
  const std::string others[] = {
      // As the release archive has it, copied by hand.
      "[Desktop Entry]\nType=Application\nName=Portal login\nExec=sh -c \"exec \\\\$HOME/portal-login/portal-login\"\n"
      "Terminal=false\n",
      "[Desktop Entry]\nExec=/p\nX-Portal-Login=0\n",
      "[Desktop Entry]\nExec=/p\n[Desktop Action other]\nX-Portal-Login=1\n",
      "",
  };
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    write(entry(), other);
    EXPECT_EQ(installLogonEntry({"/p"}).text(), kNotOurs);
    EXPECT_EQ(removeLogonEntry().error().text(), kNotOurs);
    EXPECT_EQ(logonEntryCommand().error().text(), kNotOurs);
    EXPECT_EQ(readWholeFile(entry()).value(), other);
  }

  // A link, even to an entry of ours, is not followed.
  fs::remove(entry());
  fs::create_symlink(ours, entry());
  EXPECT_EQ(installLogonEntry({"/p"}).text(), kNotOurs);
  EXPECT_EQ(removeLogonEntry().error().text(), kNotOurs);
  EXPECT_TRUE(fs::is_symlink(entry()));
  EXPECT_EQ(readWholeFile(ours).value(), "[Desktop Entry]\nExec=/p\nX-Portal-Login=1\n");
  fs::remove(entry());

  // Ours, edited into something that is not a command: still ours to remove.
  write(entry(), "[Desktop Entry]\nExec=\"/p\nX-Portal-Login=1\n");
  EXPECT_EQ(logonEntryCommand().error().text(), entry() + ": its Exec line is not a command this program wrote");
  EXPECT_TRUE(removeLogonEntry().value());
}

TEST_F(LogonEntryTest, FallsBackToTheHomeFolderWhenTheConfigFolderIsNotAnAbsolutePath) {
  const std::string home = joinPath(dir_, "home");
  setEnvironmentVariable("HOME", home);
  const std::string inHome = joinPath(home, ".config/autostart/portal-login.desktop");
  for (const std::optional<std::string>& configHome :
       {std::optional<std::string>("relative/config"), std::optional<std::string>(""), std::optional<std::string>()}) {
    setEnvironmentVariable("XDG_CONFIG_HOME", configHome);
    EXPECT_EQ(logonEntryLocation(), inHome);
  }
  ASSERT_FALSE(installLogonEntry({"/p", "--stay-signed-in"}));
  EXPECT_TRUE(fs::is_regular_file(inHome));
  EXPECT_EQ(commandNow(), (Command{"/p", "--stay-signed-in"}));

  setEnvironmentVariable("HOME", "relative");
  EXPECT_EQ(logonEntryLocation(), "~/.config/autostart/portal-login.desktop");
  EXPECT_EQ(installLogonEntry({"/p"}).text(), "neither XDG_CONFIG_HOME nor HOME is an absolute path");
  EXPECT_EQ(removeLogonEntry().error().text(), "neither XDG_CONFIG_HOME nor HOME is an absolute path");
}

TEST_F(LogonEntryTest, RefusesWhatADesktopFileCannotHold) {
  EXPECT_EQ(installLogonEntry({}).text(), "the logon entry needs a program to run");
  EXPECT_EQ(installLogonEntry({""}).text(), "the logon entry needs a program to run");
  EXPECT_EQ(installLogonEntry({"/p", "two\nlines"}).text(),
            "the logon entry cannot hold \"two\\nlines\": it has a control character");
  EXPECT_EQ(installLogonEntry({"/p", "tab\there"}).text(),
            "the logon entry cannot hold \"tab\\there\": it has a control character");
  EXPECT_EQ(installLogonEntry({"/p\xFF"}).text(), "the logon entry cannot hold \"/p\\xff\": it is not UTF-8 text");
  EXPECT_EQ(installLogonEntry({"/opt/100%/portal-login"}).text(),
            "the logon entry cannot start \"/opt/100%/portal-login\": desktops do not find a program whose path holds "
            "a \"%\"");
  EXPECT_FALSE(fs::exists(autostart()));
}

// The file as a desktop's launcher reads it: GLib's, which follows the
// Desktop Entry rules, starts a script at a path as hard as the arguments
// and the script writes down what it got.
TEST_F(LogonEntryTest, ADesktopLauncherStartsTheProgramWithTheSameArguments) {
  if (!lookupExecutable("gio").ok()) GTEST_SKIP() << "no gio (Debian's libglib2.0-bin)";
  const std::string folder = joinPath(dir_, "it's \"a\" $HOME `x` back\\slash ~ \xC3\xBC");
  const std::string script = joinPath(folder, "portal-login");
  write(script, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" >\"$RECORD.part\" && mv \"$RECORD.part\" \"$RECORD\"\n");
  fs::permissions(script, fs::perms::owner_all);
  Command command = kHardCommand;
  command[0] = script;
  ASSERT_FALSE(installLogonEntry(command));

  const std::string record = joinPath(dir_, "arguments");
  const ProgramOutput launched = runProgram("gio", {"launch", entry()}, {{"RECORD", record}});
  ASSERT_EQ(launched.exitCode, 0) << launched.err;
  // The script runs on after gio has ended.
  for (int i = 0; i < 1500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Result<std::string> recorded = readWholeFile(record);
  ASSERT_TRUE(recorded.ok()) << recorded.error().text();
  Command got;
  for (std::size_t start = 0; start < recorded.value().size();) {
    const std::size_t end = recorded.value().find('\0', start);
    got.push_back(recorded.value().substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(got, command);
}

}  // namespace
}  // namespace portal
