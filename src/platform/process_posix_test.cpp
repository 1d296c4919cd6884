#include "platform/process.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/fd_posix.h"
#include "platform/temp_dir.h"
#include "testsupport/pipe_output.h"

namespace portal {
namespace {

// Runs a shell script as the child and returns all it printed.
std::string outputOf(const std::string& script) {
  Result<ChildProcess::Started> started = ChildProcess::start("/bin/sh", {"-c", script});
  EXPECT_TRUE(started.ok()) << started.error().text();
  if (!started.ok()) return {};
  std::string out = readToEnd(started.value().output);
  started.value().process.waitForExit();
  return out;
}

TEST(ChildProcess, StandardOutputAndErrorShareOnePipe) {
  EXPECT_EQ(outputOf("echo out; echo err >&2; echo out2"), "out\nerr\nout2\n");
}

TEST(ChildProcess, StandardInputIsTheNullDevice) { EXPECT_EQ(outputOf("cat; echo done"), "done\n"); }

TEST(ChildProcess, RunsInASessionOfItsOwn) {
  // Field 6 of /proc/<pid>/stat is the session id, which equals the pid of a session leader.
  EXPECT_EQ(outputOf("read -r pid _ _ _ _ sid _ < /proc/self/stat; [ \"$pid\" = \"$sid\" ] && echo leader"),
            "leader\n");
}

TEST(ChildProcess, InheritsNoOtherDescriptors) {
  // Opened without close-on-exec, as code outside this unit might do.
  const Fd stray(::open("/dev/null", O_RDONLY));
  ASSERT_GE(stray.get(), 0);
  EXPECT_EQ(outputOf("ls /proc/$$/fd"), "0\n1\n2\n");
}

TEST(ChildProcess, TerminateEndsARunningChildAndIsHarmlessAfterwards) {
  Result<ChildProcess::Started> started = ChildProcess::start("/bin/sleep", {"600"});
  ASSERT_TRUE(started.ok()) << started.error().text();
  ChildProcess& process = started.value().process;
  EXPECT_GT(process.id(), 0);
  process.terminate();
  EXPECT_EQ(process.waitForExit().signal, SIGKILL);
  EXPECT_EQ(readToEnd(started.value().output), "");
  process.terminate();
  EXPECT_EQ(process.waitForExit().signal, SIGKILL);
}

TEST(ChildProcess, WaitForExitSaysHowTheProcessEnded) {
  struct Case {
    std::string script;
    int exitCode;
    int signal;
  } cases[] = {{"exit 0", 0, 0}, {"exit 3", 3, 0}, {"kill -KILL $$", 0, SIGKILL}, {"kill -TERM $$", 0, SIGTERM}};
  for (const Case& c : cases) {
    Result<ChildProcess::Started> started = ChildProcess::start("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(started.ok()) << started.error().text();
    const ProcessExit exit = started.value().process.waitForExit();
    EXPECT_EQ(exit.exitCode, c.exitCode) << c.script;
    EXPECT_EQ(exit.signal, c.signal) << c.script;
    EXPECT_EQ(exit.clean(), c.exitCode == 0 && c.signal == 0) << c.script;
  }
}

TEST(ChildProcess, ExecFailureComesBackAsAnError) {
  Result<std::string> dir = makeTempDirectory("process-test");
  ASSERT_TRUE(dir.ok());
  const std::string notExecutable = dir.value() + "/script";
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  ::chmod(notExecutable.c_str(), 0600);

  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {notExecutable, "fork/exec " + notExecutable + ": Permission denied"},
      {dir.value() + "/missing", "fork/exec " + dir.value() + "/missing: No such file or directory"},
      {"no-such-program-anywhere", "exec: \"no-such-program-anywhere\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    Result<ChildProcess::Started> started = ChildProcess::start(c.path, {});
    ASSERT_FALSE(started.ok()) << c.path;
    EXPECT_EQ(started.error().text(), c.error);
  }
  EXPECT_FALSE(removeTree(dir.value()));
}

TEST(ChildProcess, BareNamesAreFoundAlongPath) {
  Result<ChildProcess::Started> started = ChildProcess::start("echo", {"hi", "a b"});
  ASSERT_TRUE(started.ok()) << started.error().text();
  EXPECT_EQ(readToEnd(started.value().output), "hi a b\n");
  started.value().process.waitForExit();
}

}  // namespace
}  // namespace portal
