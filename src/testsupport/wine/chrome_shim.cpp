// A stand-in for chrome.exe, for running the Windows program end to end
// under Wine with the Linux Chromium. Test use only.
//
// Wine lets a Windows program start a Linux program, but not read that
// program's output through a pipe, nor wait for it. So the shim starts the
// browser through a small shell script that sends the browser's standard
// error to a file and records the browser's process id and, at the end, its
// exit status. The shim relays that file to its own standard error line by
// line, which is where the program under test reads the DevTools line, and
// exits with the browser's status once the browser has ended.
//
// Everything lives in a folder "run-<shim process id>" beside the shim, so a
// test that owns the shim's folder finds every browser it caused, by the
// "pid" files, and can end them.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf16.h"
#include "platform/windows_command_line.h"

namespace {

using portal::fromWide;
using portal::toWide;

// Runs the browser in the background so that the script can record its
// process id; chromium gets its own process group, so that ending that
// group ends all of its helpers. Root needs the sandbox switch, which the
// program under test never passes.
constexpr const char* kLauncherScript = R"sh(run=$1; shift
[ "$(id -u)" -eq 0 ] && set -- --no-sandbox "$@"
setsid chromium "$@" </dev/null >/dev/null 2>>"$run/stderr" &
echo $! >"$run/pid.new" && mv "$run/pid.new" "$run/pid"
wait $!
echo $? >"$run/status.new" && mv "$run/status.new" "$run/status"
)sh";

// Wine's own export, absent on real Windows: a Windows path as the Linux
// side sees it. Allocated on the process heap.
using UnixFileNameFunction = char*(CDECL*)(const wchar_t*);

std::string unixPath(const std::wstring& windowsPath) {
  static auto convert = reinterpret_cast<UnixFileNameFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return {};
  char* converted = convert(windowsPath.c_str());
  if (!converted) return {};
  std::string path(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return path;
}

bool isDrivePath(const std::wstring& text) {
  return text.size() >= 3 && std::iswalpha(text[0]) && text[1] == L':' && (text[2] == L'\\' || text[2] == L'/');
}

// A switch whose value is a Windows path, like --user-data-dir=C:\...,
// gets the path the Linux browser can open.
std::string linuxArgument(const std::wstring& argument) {
  std::size_t equals = argument.find(L'=');
  if (argument.rfind(L"--", 0) == 0 && equals != std::wstring::npos && isDrivePath(argument.substr(equals + 1))) {
    std::string path = unixPath(argument.substr(equals + 1));
    if (!path.empty()) return fromWide(argument.substr(0, equals + 1)) + path;
  }
  return fromWide(argument);
}

std::wstring shimFolder() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path.substr(0, path.find_last_of(L"\\/"));
}

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// What was appended to `path` since `offset` bytes, moving `offset` on.
std::string readFrom(const std::wstring& path, std::uint64_t& offset) {
  std::string content;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return content;
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  }
  CloseHandle(file);
  offset += content.size();
  return content;
}

void writeToStandardError(std::string_view text) {
  HANDLE destination = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  WriteFile(destination, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring run = shimFolder() + L"\\run-" + std::to_wstring(GetCurrentProcessId());
  if (!CreateDirectoryW(run.c_str(), nullptr)) {
    std::fprintf(stderr, "chrome shim: cannot create its run folder\n");
    return 1;
  }
  const std::string runOnLinux = unixPath(run);
  if (runOnLinux.empty()) {
    std::fprintf(stderr, "chrome shim: needs Wine\n");
    return 1;
  }

  std::vector<std::string> arguments = {"-c", kLauncherScript, "sh", runOnLinux};
  for (int i = 1; i < argc; ++i) arguments.push_back(linuxArgument(argv[i]));
  std::wstring commandLine = toWide(portal::windowsCommandLine("Z:\\bin\\sh", arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    std::fprintf(stderr, "chrome shim: cannot start /bin/sh (error %lu)\n", GetLastError());
    return 1;
  }
  // Wine returns no handles for a Linux process; close any it might give.
  if (started.hThread) CloseHandle(started.hThread);
  if (started.hProcess) CloseHandle(started.hProcess);

  const std::wstring errorFile = run + L"\\stderr";
  const std::wstring statusFile = run + L"\\status";
  std::uint64_t readSoFar = 0;
  std::string unfinishedLine;
  for (;;) {
    // The status appears only after the browser has ended, when its error
    // file is complete.
    bool ended = fileExists(statusFile);
    unfinishedLine += readFrom(errorFile, readSoFar);
    // npos + 1 is 0: no complete line yet.
    std::size_t lineEnd = ended ? unfinishedLine.size() : unfinishedLine.rfind('\n') + 1;
    if (lineEnd > 0) {
      writeToStandardError(std::string_view(unfinishedLine).substr(0, lineEnd));
      unfinishedLine.erase(0, lineEnd);
    }
    if (ended) {
      std::uint64_t fromStart = 0;
      return std::atoi(readFrom(statusFile, fromStart).c_str());
    }
    // A test that is done with its browsers may remove their folders
    // before the script could record a status.
    if (!fileExists(run)) return 1;
    Sleep(20);
  }
}
