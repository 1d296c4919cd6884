// The POSIX shell's line run as the user would run it: by sh and bash, and
// typed at an interactive bash on a terminal (where "!" also recalls
// history), with a program that records the arguments it receives.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/shell_command_line_rules.h"
#include "platform/temp_dir.h"
#include "testsupport/pty_program_posix.h"
#include "testsupport/run_program.h"

namespace portal {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::string folder;  // the recorder's folder, as the program's folder
  std::vector<std::string> arguments;
};

// Folder names and portal addresses that a shell would read as more than
// text, and text that only looks special.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"portal-login", {"--uninstall"}},
      {"my tools", {"--portal", "http://10.0.0.1:8090/login?a=1&b=2;c|d"}},
      {"say \"hi\"", {"--portal", "http://h/$(touch x)`touch y`"}},
      {"it's", {"--portal", "http://h/it's/'quoted'"}},
      {"$(touch x)", {"--portal", "http://h/*?~"}},
      {"`touch y`", {"--portal", "~"}},
      {"a;b&c|d", {"--portal", "http://h/%PATH%!x!^"}},
      {"*", {"--portal", "http://h/a b\\c", "--stored-credentials"}},
      {"~", {"--portal", "!!"}},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", {"--portal", "http://h/caf\xC3\xA9/\xF0\x9F\x98\x80"}},
      {"%PATH% !x! ^", {"", "=ls", "-", "--portal=x"}},
  };
  return all;
}

class PosixShellCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> dir = makeTempDirectory("shell-command-line-test");
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    dir_ = dir.value();
  }
  void TearDown() override { EXPECT_FALSE(removeTree(dir_)); }

  // A program in `folder` that writes its name and arguments, each ended
  // by a NUL, to "recorded" beside itself; `c`'s words to start it with.
  std::vector<std::string> recorderWords(const Case& c) {
    const std::string folder = dir_ + "/" + c.folder;
    fs::create_directory(fs::path(folder));
    const std::string program = folder + "/record";
    std::ofstream(program)
        << "#!/bin/sh\nfor word in \"$0\" \"$@\"; do printf '%s\\000' \"$word\"; done >\"${0%/*}/recorded\"\n";
    EXPECT_EQ(::chmod(program.c_str(), 0755), 0);
    std::vector<std::string> words = {program};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    return words;
  }

  // What the recorder in `c`'s folder received, then nothing more there.
  std::string takeRecorded(const Case& c) {
    const std::string path = dir_ + "/" + c.folder + "/recorded";
    Result<std::string> recorded = readWholeFile(path);
    fs::remove(fs::path(path));
    return recorded.ok() ? recorded.value() : "(nothing recorded: " + recorded.error().text() + ")";
  }

  // Nothing but the recorders' folders: no command ran in the folder the
  // lines run in.
  void expectOnlyTheFolders() {
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(dir_))) {
      ++entries;
      EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
    EXPECT_EQ(entries, cases().size());
  }

  std::string dir_;
};

std::string nulTerminated(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += word + '\0';
  return text;
}

TEST_F(PosixShellCommandLineTest, ShAndBashGiveTheProgramExactlyItsWords) {
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    for (const Case& c : cases()) {
      const std::vector<std::string> words = recorderWords(c);
      const std::string line = posixShellCommandLine(words);
      SCOPED_TRACE(std::string(shell) + " -c " + line);
      const ProgramOutput out = runProgram(shell, {"-c", "cd " + dir_ + " || exit 9\n" + line});
      EXPECT_EQ(out.exitCode, 0) << out.err;
      EXPECT_EQ(takeRecorded(c), nulTerminated(words));
    }
  }
  expectOnlyTheFolders();
}

TEST_F(PosixShellCommandLineTest, TypedAtAnInteractiveBashTheProgramGetsExactlyItsWords) {
  Result<PtyProgram> bash = PtyProgram::start("/bin/bash", {"--norc", "--noprofile", "-i"},
                                              {{"PS1", "ready> "}, {"LC_ALL", "C.UTF-8"}, {"HISTFILE", "/dev/null"}});
  ASSERT_TRUE(bash.ok()) << bash.error().text();
  ASSERT_TRUE(bash.value().waitFor("ready> ", std::chrono::seconds(30))) << bash.value().shown();
  ASSERT_FALSE(bash.value().type("cd " + dir_ + "\r"));
  ASSERT_TRUE(bash.value().waitFor("ready> ", std::chrono::seconds(30))) << bash.value().shown();
  for (const Case& c : cases()) {
    const std::vector<std::string> words = recorderWords(c);
    const std::string line = posixShellCommandLine(words);
    SCOPED_TRACE(line);
    ASSERT_FALSE(bash.value().type(line + "\r"));
    ASSERT_TRUE(bash.value().waitFor("ready> ", std::chrono::seconds(30))) << bash.value().shown();
    EXPECT_EQ(takeRecorded(c), nulTerminated(words)) << bash.value().shown();
  }
  ASSERT_FALSE(bash.value().type("exit\r"));
  EXPECT_EQ(bash.value().wait(std::chrono::seconds(30)), 0) << bash.value().shown();
  expectOnlyTheFolders();
}

}  // namespace
}  // namespace portal
