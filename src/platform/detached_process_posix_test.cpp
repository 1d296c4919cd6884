#include "platform/detached_process.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/executable_path.h"
#include "platform/fd_posix.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "testsupport/pty_program_posix.h"

namespace portal {
namespace {

using namespace std::chrono_literals;

// Generous: a shell starting up on a loaded machine.
constexpr std::chrono::seconds kRecordTimeout(30);

// The started script's body. It writes its record to "$1" whole (through a
// rename) and then runs until "$2" exists, for at most a minute, so that a
// failed test leaves nothing running for long.
const std::string kRunUntilStopped = R"(i=0; while [ ! -e "$2" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done)";

// A temporary folder for a test's records, removed with everything in it.
// The test's thread.
class RecordFolder {
 public:
  RecordFolder() {
    Result<std::string> path = makeTempDirectory("detached-process-test-");
    EXPECT_TRUE(path.ok()) << path.error().text();
    if (path.ok()) path_ = path.value();
  }
  RecordFolder(const RecordFolder&) = delete;
  RecordFolder& operator=(const RecordFolder&) = delete;
  ~RecordFolder() {
    if (!path_.empty()) removeTree(path_);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The file's text once it exists, or nothing after kRecordTimeout.
std::optional<std::string> awaitFile(const std::string& path) {
  for (auto deadline = std::chrono::steady_clock::now() + kRecordTimeout; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    Result<std::string> text = readWholeFile(path);
    if (text.ok()) return text.value();
  }
  return std::nullopt;
}

void touch(const std::string& path) { std::ofstream(path) << ""; }

// The fields of a /proc/<pid>/stat line after the command's name: state,
// ppid, pgrp, session, tty_nr, ...
std::vector<long> statFields(const std::string& line) {
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::vector<long> fields{0};  // the state letter, not a number
  std::string state;
  rest >> state;
  for (long value = 0; fields.size() < 5 && rest >> value;) fields.push_back(value);
  return fields;
}

TEST(DetachedProcess, HasNoStreamsNoTerminalASessionOfItsOwnAndTheExtraVariables) {
  RecordFolder folder;
  const std::string script =
      "open=; for fd in 0 1 2; do [ -e /proc/$$/fd/$fd ] && open=\"$open $fd\"; done;"
      "read -r stat < /proc/$$/stat;"
      "printf 'open:%s\\nstat:%s\\nvalue:%s\\nhome:%s\\n' \"$open\" \"$stat\" \"$PORTAL_TEST_VALUE\" \"$HOME\" > "
      "\"$1.part\";"
      "mv \"$1.part\" \"$1\";" +
      kRunUntilStopped;
  const std::string value = "two words, \xE2\x82\xAC and = sign";
  // Opened without close-on-exec, as code outside this unit might do.
  const Fd stray(::open("/dev/null", O_RDONLY));
  ASSERT_GE(stray.get(), 0);
  Result<long> started = startDetached("/bin/sh", {"-c", script, "sh", folder / "record", folder / "stop"},
                                       {{"PORTAL_TEST_VALUE", value}});
  ASSERT_TRUE(started.ok()) << started.error().text();
  const long pid = started.value();

  // By now the process in between has ended: the program is not our child.
  Result<std::string> ownStat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
  ASSERT_TRUE(ownStat.ok()) << ownStat.error().text();
  EXPECT_NE(statFields(ownStat.value())[1], ::getpid());

  const std::optional<std::string> record = awaitFile(folder / "record");
  // Past its record the script opens nothing: what it holds, it got from us.
  std::vector<std::string> descriptors;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    descriptors.push_back(entry.path().filename().string());
  }
  touch(folder / "stop");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(descriptors, std::vector<std::string>{});
  std::istringstream lines(*record);
  std::string open, stat, got, home;
  std::getline(lines, open);
  std::getline(lines, stat);
  std::getline(lines, got);
  std::getline(lines, home);
  EXPECT_EQ(open, "open:");
  const std::vector<long> fields = statFields(stat.substr(5));
  ASSERT_EQ(fields.size(), 5u) << stat;
  const long session = fields[3];
  EXPECT_NE(session, ::getsid(0));
  // Not leading its session, it can never take a controlling terminal.
  EXPECT_NE(session, pid);
  EXPECT_EQ(fields[2], session) << "its process group is its session's";
  EXPECT_EQ(fields[4], 0) << "no controlling terminal";
  EXPECT_EQ(got, "value:" + value);
  EXPECT_EQ(home, "home:" + environmentVariable("HOME").value_or(""));
}

TEST(DetachedProcess, AProgramThatCannotStartIsAnError) {
  RecordFolder folder;
  const std::string notAProgram = folder / "";
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/nonexistent/program", "start /nonexistent/program: No such file or directory"},
      {notAProgram, "start " + notAProgram + ": Permission denied"},
  };
  for (const auto& c : cases) {
    Result<long> started = startDetached(c.path, {}, {});
    EXPECT_EQ(started.error().text(), c.error);
  }
}

// The program on the terminal below: this test program, which starts the
// detached script with the record and stop files that the variables name,
// says so, and then waits for the terminal to go. It does not run otherwise.
TEST(DetachedProcessStarterChild, DISABLED_StartsTheScriptAndWaits) {
  const std::optional<std::string> record = environmentVariable("PORTAL_TEST_RECORD");
  const std::optional<std::string> stop = environmentVariable("PORTAL_TEST_STOP");
  ASSERT_TRUE(record && stop);
  const std::string script =
      kRunUntilStopped + "; [ -e \"$2\" ] && echo survived > \"$1.part\" && mv \"$1.part\" \"$1\"";
  Result<long> started = startDetached("/bin/sh", {"-c", script, "sh", *record, *stop}, {});
  std::printf("[%s]\n", started.ok() ? "started" : started.error().text().c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(60s);
}

TEST(DetachedProcess, OutlivesTheTerminalItWasStartedFrom) {
  RecordFolder folder;
  Result<std::string> self = executablePath();
  ASSERT_TRUE(self.ok()) << self.error().text();
  Result<PtyProgram> terminal = PtyProgram::start(
      self.value(), {"--gtest_also_run_disabled_tests", "--gtest_filter=DetachedProcessStarterChild.*"},
      {{"PORTAL_TEST_RECORD", folder / "record"}, {"PORTAL_TEST_STOP", folder / "stop"}});
  ASSERT_TRUE(terminal.ok()) << terminal.error().text();
  ASSERT_TRUE(terminal.value().waitFor("[started]", kRecordTimeout)) << terminal.value().shown();

  // The terminal goes: its session is hung up and its side closed.
  ::kill(-terminal.value().pid(), SIGHUP);
  EXPECT_EQ(terminal.value().wait(kRecordTimeout), -SIGHUP);
  terminal.value().kill();

  touch(folder / "stop");
  EXPECT_EQ(awaitFile(folder / "record"), "survived\n");
}

}  // namespace
}  // namespace portal
