#include "testsupport/pty_program_posix.h"

#include <chrono>

#include <gtest/gtest.h>

namespace portal {
namespace {

using std::chrono::seconds;

TEST(PtyProgram, RunsAProgramOnATerminalWithTheGivenEnvironment) {
  // `[ -t 0 ]`: standard input is a terminal; `$HOME` is removed.
  Result<PtyProgram> program = PtyProgram::start(
      "/bin/sh",
      {"-c", "[ -t 0 ] && [ -t 2 ] && printf '%s|%s|' \"$GREETING\" \"${HOME-unset}\"; read answer; exit ${#answer}"},
      {{"GREETING", "hello"}, {"HOME", ""}});
  ASSERT_TRUE(program.ok()) << program.error().text();
  ASSERT_TRUE(program.value().waitFor("hello|unset|", seconds(30))) << program.value().shown();
  EXPECT_FALSE(program.value().type("four\r"));
  EXPECT_EQ(program.value().wait(seconds(30)), 4);
  EXPECT_EQ(program.value().shown(), "hello|unset|four\r\n");
}

TEST(PtyProgram, KillEndsAProgramThatStillRuns) {
  Result<PtyProgram> program = PtyProgram::start("/bin/sh", {"-c", "echo started; exec sleep 600"});
  ASSERT_TRUE(program.ok()) << program.error().text();
  ASSERT_TRUE(program.value().waitFor("started", seconds(30)));
  EXPECT_EQ(program.value().wait(std::chrono::milliseconds(50)), std::nullopt);
  program.value().kill();
  EXPECT_EQ(program.value().wait(seconds(0)), -9);
}

TEST(PtyProgram, AProgramThatCannotStartIsAnError) {
  Result<PtyProgram> program = PtyProgram::start("/nonexistent/program", {});
  EXPECT_EQ(program.error().text(), "cannot start /nonexistent/program: No such file or directory");
}

}  // namespace
}  // namespace portal
