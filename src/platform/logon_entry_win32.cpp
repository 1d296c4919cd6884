#include "platform/logon_entry.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/registry.h"
#include "platform/system_message.h"
#include "platform/utf16.h"
#include "platform/windows_command_line.h"

namespace portal {

namespace {

constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunKeyWide[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kValueName[] = "portal-login";
constexpr wchar_t kValueNameWide[] = L"portal-login";
// Windows does not run a longer command line from the Run key.
constexpr std::size_t kLongestCommandLine = 260;

Error notOurs() {
  return Error::make(logonEntryLocation() + " is not an entry this program wrote; it is left as it is");
}

// The type of the value in the entry's place, or nothing when there is none.
Result<std::optional<DWORD>> valueType() {
  DWORD type = REG_NONE;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, kRunKeyWide, kValueNameWide, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, nullptr);
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<DWORD>();
  if (status != ERROR_SUCCESS) return Error::make("read " + logonEntryLocation() + ": " + systemMessage(status));
  return std::optional<DWORD>(type);
}

}  // namespace

Error installLogonEntry(const std::vector<std::string>& command) {
  if (command.empty() || command.front().empty()) return Error::make("the logon entry needs a program to run");
  const std::wstring line =
      toWide(windowsCommandLine(command.front(), std::vector<std::string>(command.begin() + 1, command.end())));
  if (line.size() > kLongestCommandLine) {
    return Error::make("the logon entry's command line is " + std::to_string(line.size()) +
                       " characters long; Windows runs at most " + std::to_string(kLongestCommandLine));
  }
  Result<std::optional<DWORD>> type = valueType();
  if (!type.ok()) return type.error();
  if (type.value() && *type.value() != REG_SZ) return notOurs();
  // One value, written in one call: there is nothing in between to see.
  const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKeyWide, kValueNameWide, REG_SZ, line.c_str(),
                                         static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return Error::make("write " + logonEntryLocation() + ": " + systemMessage(status));
  return Error();
}

Result<bool> removeLogonEntry() {
  Result<std::optional<DWORD>> type = valueType();
  if (!type.ok()) return type.error();
  if (!type.value()) return false;
  if (*type.value() != REG_SZ) return notOurs();
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKeyWide, kValueNameWide);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return Error::make("remove " + logonEntryLocation() + ": " + systemMessage(status));
  return true;
}

Result<std::optional<std::vector<std::string>>> logonEntryCommand() {
  Result<std::optional<DWORD>> type = valueType();
  if (!type.ok()) return type.error();
  if (!type.value()) return std::optional<std::vector<std::string>>();
  if (*type.value() != REG_SZ) return notOurs();
  const std::optional<std::string> line = registryText(RegistryRoot::currentUser, kRunKey, kValueName);
  if (!line) return std::optional<std::vector<std::string>>();
  // Split as the started program's runtime splits it; an empty line would
  // be split into this program's own path.
  if (line->find_first_not_of(" \t") == std::string::npos) {
    return Error::make(logonEntryLocation() + " holds no command");
  }
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(toWide(*line).c_str(), &count);
  if (arguments == nullptr) return Error::make("read " + logonEntryLocation() + ": " + systemMessage(GetLastError()));
  std::vector<std::string> command;
  command.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) command.push_back(fromWide(arguments[i]));
  LocalFree(arguments);
  return std::optional<std::vector<std::string>>(std::move(command));
}

std::string logonEntryLocation() {
  return "HKEY_CURRENT_USER\\" + std::string(kRunKey) + " (value \"" + kValueName + "\")";
}

}  // namespace portal
