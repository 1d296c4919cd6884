#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/utf16.h"
#include "platform/windows_command_line.h"
#include "testsupport/pipe_output.h"

namespace portal {
namespace {

std::string commandInterpreter() { return environmentVariable("ComSpec").value_or("C:\\windows\\system32\\cmd.exe"); }

TEST(WindowsChildProcess, StandardOutputAndErrorShareOnePipe) {
  Result<ChildProcess::Started> started = ChildProcess::start(commandInterpreter(), {"/c", "echo out& echo err>&2"});
  ASSERT_TRUE(started.ok()) << started.error().text();
  EXPECT_EQ(readToEnd(started.value().output), "out\r\nerr\r\n");
  started.value().process.waitForExit();
}

TEST(WindowsChildProcess, TerminateEndsARunningChildAndIsHarmlessAfterwards) {
  Result<ChildProcess::Started> started =
      ChildProcess::start(commandInterpreter(), {"/c", "for /L %i in (1,1,2000000000) do @rem"});
  ASSERT_TRUE(started.ok()) << started.error().text();
  ChildProcess& process = started.value().process;
  EXPECT_GT(process.id(), 0);
  process.terminate();
  EXPECT_EQ(process.waitForExit().exitCode, 1);
  process.terminate();
  EXPECT_EQ(process.waitForExit().exitCode, 1);
}

TEST(WindowsChildProcess, WaitForExitGivesTheExitCode) {
  for (const int code : {0, 3}) {
    Result<ChildProcess::Started> started =
        ChildProcess::start(commandInterpreter(), {"/c", "exit " + std::to_string(code)});
    ASSERT_TRUE(started.ok()) << started.error().text();
    const ProcessExit exit = started.value().process.waitForExit();
    EXPECT_EQ(exit.exitCode, code);
    EXPECT_EQ(exit.signal, 0);
    EXPECT_EQ(exit.clean(), code == 0);
  }
}

TEST(WindowsChildProcess, StartFailuresComeBackAsErrors) {
  const std::string missing = "C:\\no\\such\\program.exe";
  Result<ChildProcess::Started> started = ChildProcess::start(missing, {});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text().rfind("fork/exec " + missing + ": ", 0), 0u) << started.error().text();

  started = ChildProcess::start("no-such-program-anywhere", {});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text(), "exec: \"no-such-program-anywhere\": executable file not found in %PATH%");
}

// The system's own parser must give back exactly the arguments we quoted.
TEST(WindowsChildProcess, CommandLineSplitsBackIntoTheArguments) {
  const std::vector<std::string> args = {"plain",        "",           "two words", "C:\\dir\\",
                                         "C:\\my dir\\", "say \"hi\"", "a\\\\\"b",  "\xC3\xA9t\xC3\xA9"};
  const std::wstring line = toWide(windowsCommandLine("C:\\Program Files\\x.exe", args));
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
  EXPECT_EQ(fromWide(parsed[0]), "C:\\Program Files\\x.exe");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(fromWide(parsed[i + 1]), args[i]) << i;
  LocalFree(parsed);
}

}  // namespace
}  // namespace portal
