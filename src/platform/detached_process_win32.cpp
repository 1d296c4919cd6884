#include "platform/detached_process.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string_view>

#include "platform/handle_win32.h"
#include "platform/system_message.h"
#include "platform/utf16.h"
#include "platform/windows_command_line.h"

namespace portal {

namespace {

// The name of an environment entry "NAME=value". A name may start with '='
// (the entries that hold each drive's current folder, "=C:=C:\...").
std::wstring_view entryName(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

int compareNames(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// This process's environment with `extra` laid over it, names compared
// without regard to case as Windows does, sorted by name as CreateProcess
// expects: "NAME=value" entries, each ending with a NUL, and one more NUL.
std::wstring environmentBlock(const std::map<std::string, std::string>& extra) {
  std::vector<std::wstring> extraEntries;
  extraEntries.reserve(extra.size());
  for (const auto& [name, value] : extra) extraEntries.push_back(toWide(std::string(name).append("=").append(value)));
  auto overridden = [&extraEntries](std::wstring_view name) {
    return std::any_of(extraEntries.begin(), extraEntries.end(), [name](const std::wstring& entry) {
      return compareNames(entryName(entry), name) == CSTR_EQUAL;
    });
  };

  std::vector<std::wstring> entries;
  wchar_t* current = GetEnvironmentStringsW();
  if (current != nullptr) {
    for (const wchar_t* entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      if (!overridden(entryName(entry))) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(current);
  }
  entries.insert(entries.end(), extraEntries.begin(), extraEntries.end());
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compareNames(entryName(a), entryName(b)) == CSTR_LESS_THAN;
  });

  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // An empty block still needs its two NULs.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace

Result<long> startDetached(const std::string& path, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& extraEnvironment) {
  const std::wstring application = toWide(path);
  const std::wstring commandLine = toWide(windowsCommandLine(path, args));
  std::wstring environment = environmentBlock(extraEnvironment);

  // No standard handles at all: the program sees none, rather than handles
  // of ours that mean nothing to it.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = nullptr;
  startup.hStdError = nullptr;

  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  PROCESS_INFORMATION info{};
  auto create = [&](DWORD extraFlags) {
    // CreateProcessW may write into the command line it is given.
    std::wstring line = commandLine;
    return CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, flags | extraFlags,
                          environment.data(), nullptr, &startup, &info) != 0;
  };
  // Out of the job this program runs in (as a scheduled task's), where the
  // job allows that, so that the job's end does not end the program too; a
  // job that does not allow it refuses the flag, and the program then stays.
  bool created = create(CREATE_BREAKAWAY_FROM_JOB);
  if (!created && GetLastError() == ERROR_ACCESS_DENIED) created = create(0);
  if (!created) return Error::make("start " + path + ": " + systemMessage(GetLastError()));
  const Handle process(info.hProcess);
  const Handle thread(info.hThread);
  return static_cast<long>(info.dwProcessId);
}

}  // namespace portal
