/*
 * Runs real shell commands and small system programs through runProgram and checks the streams,
 * status and time-out flag it returns. The cases cover normal exits as well as a time-out, a pipe
 * held open by a grandchild and a failed start.
 */
#include "testsupport/run_program.h"

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "testsupport/environment_variable.h"

namespace portal {
namespace {

ProgramOutput shell(const std::string& script, const std::map<std::string, std::string>& env = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return runProgram("/bin/sh", {"-c", script}, env, timeout);
}

TEST(RunProgramTest, KeepsStreamsApartAndReportsExitStatus) {
  ProgramOutput r = shell("printf 'to out'; printf 'to err' >&2; exit 3");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "to out");
  EXPECT_EQ(r.err, "to err");
  EXPECT_FALSE(r.timedOut);
}

TEST(RunProgramTest, StandardInputIsEmpty) {
  // cat copies its input until end of file, so it ends at once only if the input is empty. The
  // bare name also exercises the PATH search.
  ProgramOutput r = runProgram("cat", {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
}

TEST(RunProgramTest, CollectsOutputLargerThanAPipeBuffer) {
  // Both amounts exceed the usual 64 KiB pipe capacity, so the shell would block unless the pipes
  // are drained while it runs.
  ProgramOutput r = shell("head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2");
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.size(), 200000u);
}

TEST(RunProgramTest, ExtraEnvironmentSetsAndEmptyValueUnsets) {
  setEnvironmentVariable("RUN_PROGRAM_TEST_INHERITED", "kept");
  setEnvironmentVariable("RUN_PROGRAM_TEST_REMOVED", "present");
  ProgramOutput r =
      shell("echo \"$RUN_PROGRAM_TEST_INHERITED ${RUN_PROGRAM_TEST_REMOVED-unset} $RUN_PROGRAM_TEST_ADDED\"",
            {{"RUN_PROGRAM_TEST_REMOVED", ""}, {"RUN_PROGRAM_TEST_ADDED", "a b"}});
  setEnvironmentVariable("RUN_PROGRAM_TEST_INHERITED", std::nullopt);
  setEnvironmentVariable("RUN_PROGRAM_TEST_REMOVED", std::nullopt);
  EXPECT_EQ(r.out, "kept unset a b\n");
}

TEST(RunProgramTest, KillsAProgramThatOutlivesItsTimeout) {
  // exec turns the shell itself into sleep, so the kill hits the process holding the pipes and
  // they close without the drain wait.
  ProgramOutput r = shell("echo started; exec sleep 30", {}, std::chrono::milliseconds(300));
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, -SIGKILL);
  EXPECT_EQ(r.out, "started\n");
}

TEST(RunProgramTest, ReturnsWhenAGrandchildKeepsThePipesOpen) {
  // The background sleep inherits both pipes and outlives the shell.
  ProgramOutput r = shell("sleep 30 & echo $!; exit 0");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  int grandchild = std::atoi(r.out.c_str());
  // atoi yields 0 without a number, and kill with pid 0 would signal the test's own process group.
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
}

TEST(RunProgramTest, MissingProgramReportsItCouldNotStart) {
  ProgramOutput r = runProgram("/nonexistent/program", {});
  EXPECT_EQ(r.exitCode, 127);
  EXPECT_NE(r.err.find("/nonexistent/program"), std::string::npos);
}

}  // namespace
}  // namespace portal
