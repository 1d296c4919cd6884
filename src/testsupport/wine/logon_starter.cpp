// Starts what one of the current user's Run values holds, as the shell does
// at logon: the value's command line as it stands, through CreateProcessW,
// from the system folder and with no standard handles. It waits for that
// program and exits with its status, or with 2 when there is nothing to
// start. Test use only.
//   usage: logon-starter.exe VALUE_NAME
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  std::wstring command(32768, L'\0');
  DWORD size = static_cast<DWORD>(command.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", argv[1], RRF_RT_REG_SZ,
                   nullptr, command.data(), &size) != ERROR_SUCCESS) {
    std::fputs("no such Run value\n", stderr);
    return 2;
  }
  command.resize(size / sizeof(wchar_t));
  if (!command.empty() && command.back() == L'\0') command.pop_back();

  std::wstring system_folder(MAX_PATH, L'\0');
  system_folder.resize(GetSystemDirectoryW(system_folder.data(), MAX_PATH));

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, system_folder.c_str(), &startup,
                      &process)) {
    std::fprintf(stderr, "CreateProcessW failed: %lu\n", GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
