// cmd's line run as the user would run it, by cmd, with a program that
// records the arguments it receives.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/handle_win32.h"
#include "platform/path.h"
#include "platform/shell_command_line_rules.h"
#include "platform/temp_dir.h"
#include "platform/utf16.h"

namespace portal {
namespace {

namespace fs = std::filesystem;

// Runs `line` as cmd runs a line typed at its prompt; its exit code.
DWORD runInCmd(const std::string& line) {
  // /s: the line is what lies between the first and the last quote, as it is.
  std::wstring commandLine = L"cmd.exe /d /s /c \"" + toWide(line) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    ADD_FAILURE() << "cmd.exe could not start: " << GetLastError();
    return ~0u;
  }
  const Handle process(started.hProcess);
  const Handle thread(started.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = ~0u;
  GetExitCodeProcess(process.get(), &code);
  return code;
}

TEST(CmdCommandLine, CmdGivesTheProgramExactlyItsArguments) {
  Result<std::string> dir = makeTempDirectory("shell-command-line-test");
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  const std::vector<std::vector<std::string>> argumentLists = {
      {"--uninstall"},
      {"--portal", "http://10.0.0.1:8090/login?a=1&b=2;c|d<e>f(g)^h"},
      {"--portal", "http://h/?from=$(touch x)&next=`touch y`*~'q'"},
      {"say \"hi\"", "", "a b", "C:\\dir with space\\", "\\\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"%PATH%", "%PATH:x=y%", "%%", "100%", "50% off", "a b\\%PATH%", "http://h/?a=%2Fb%3F"},
      {"!x!", "!PATH!", "^", "^^", "^\"", "\"^\""},
  };
  // Folders of the program, whose path cmd reads in quotes.
  for (const char* name : {"plain", "R&D (1) ^ !x! 'q' ;,= caf\xC3\xA9 \xF0\x9F\x98\x80", "a&b^(c)!"}) {
    const std::string folder = joinPath(dir.value(), name);
    fs::create_directory(fs::path(toWide(folder)));
    const std::string program = joinPath(folder, "command-line-recorder.exe");
    ASSERT_TRUE(
        CopyFileW(toWide(PORTAL_BINARY_DIR "/command-line-recorder.exe").c_str(), toWide(program).c_str(), TRUE))
        << "build command-line-recorder first";
    for (const std::vector<std::string>& arguments : argumentLists) {
      std::vector<std::string> words = {program};
      words.insert(words.end(), arguments.begin(), arguments.end());
      const std::string line = cmdCommandLine(words);
      SCOPED_TRACE(line);
      EXPECT_EQ(runInCmd(line), 0u);
      std::string expected;
      for (const std::string& argument : arguments) expected += argument + "\n";
      const std::string recordedPath = joinPath(folder, "command-line.txt");
      Result<std::string> recorded = readWholeFile(recordedPath);
      EXPECT_EQ(recorded.ok() ? recorded.value() : recorded.error().text(), expected);
      DeleteFileW(toWide(recordedPath).c_str());
    }
  }
  EXPECT_FALSE(removeTree(dir.value()));
}

}  // namespace
}  // namespace portal
