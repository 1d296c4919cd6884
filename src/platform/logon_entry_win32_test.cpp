#include "platform/logon_entry.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/utf16.h"
#include "platform/windows_command_line.h"
#include "testsupport/pipe_output.h"

namespace portal {
namespace {

using Command = std::vector<std::string>;

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kNotOurs[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run (value \"portal-login\") is not an entry "
    "this program wrote; it is left as it is";

// What `reg query` says about the value: Windows' own tool reading it.
std::string regQuery() {
  Result<ChildProcess::Started> started = ChildProcess::start(
      "reg", {"query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "portal-login"});
  EXPECT_TRUE(started.ok()) << started.error().text();
  if (!started.ok()) return "";
  std::string output = readToEnd(started.value().output);
  started.value().process.waitForExit();
  return output;
}

// The value as the logon runs it, split the way the started program's
// runtime splits its command line.
Command splitValue() {
  const std::optional<std::string> line =
      registryText(RegistryRoot::currentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "portal-login");
  if (!line) return {};
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(toWide(*line).c_str(), &count);
  Command command;
  for (int i = 0; i < count; ++i) command.push_back(fromWide(arguments[i]));
  LocalFree(arguments);
  return command;
}

std::optional<Command> commandNow() {
  Result<std::optional<Command>> command = logonEntryCommand();
  EXPECT_TRUE(command.ok()) << command.error().text();
  return command.ok() ? command.value() : std::nullopt;
}

// One test, since the value is one for the whole user and tests may run in
// parallel.
TEST(LogonEntry, IsTheRunValueWrittenReadBackReplacedAndRemovedOrLeftAloneWhenNotOurs) {
  if (commandNow() || !removeLogonEntry().ok()) GTEST_SKIP() << "this user has a logon entry already";
  EXPECT_EQ(logonEntryLocation(),
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run (value \"portal-login\")");

  const Command plain = {"C:\\Program Files\\portal-login\\portal-loginw.exe", "--portal", "10.0.0.1"};
  ASSERT_FALSE(installLogonEntry(plain));
  const std::string shown = regQuery();
  EXPECT_NE(shown.find("portal-login    REG_SZ    " + windowsCommandLine(plain[0], {plain[1], plain[2]})),
            std::string::npos)
      << shown;
  EXPECT_EQ(commandNow(), plain);

  const Command hard = {"C:\\Users\\J\xC3\xBCrgen O'Neil\\portal login\\portal-loginw.exe",
                        "--portal",
                        "http://gw/a b?x=\"1\"&y=%PATH%",
                        "back\\slash\\",
                        "\\\"",
                        "",
                        "\xE6\x97\xA5\xE6\x9C\xAC \t"};
  ASSERT_FALSE(installLogonEntry(hard));
  EXPECT_EQ(splitValue(), hard);
  EXPECT_EQ(commandNow(), hard);

  const Command tooLong = {"C:\\p.exe", std::string(252, 'a')};
  EXPECT_EQ(installLogonEntry(tooLong).text(),
            "the logon entry's command line is 261 characters long; Windows runs at most 260");
  EXPECT_EQ(commandNow(), hard);
  EXPECT_FALSE(installLogonEntry({"C:\\p.exe", std::string(251, 'a')}));

  EXPECT_TRUE(removeLogonEntry().value());
  EXPECT_EQ(commandNow(), std::nullopt);
  EXPECT_EQ(regQuery().find("REG_SZ"), std::string::npos);
  EXPECT_FALSE(removeLogonEntry().value());

  // A value of another type was not written here.
  const std::wstring other = L"%USERPROFILE%\\portal-login\\portal-loginw.exe";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, L"portal-login", REG_EXPAND_SZ, other.c_str(),
                            static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  EXPECT_EQ(installLogonEntry(plain).text(), kNotOurs);
  EXPECT_EQ(removeLogonEntry().error().text(), kNotOurs);
  EXPECT_EQ(logonEntryCommand().error().text(), kNotOurs);
  EXPECT_NE(regQuery().find("REG_EXPAND_SZ    %USERPROFILE%"), std::string::npos);
  EXPECT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"portal-login"), ERROR_SUCCESS);
}

}  // namespace
}  // namespace portal
