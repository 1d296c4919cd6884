// A browser stand-in for the browser-search checks under Wine: it writes
// the arguments it was started with, one a line in UTF-8, to
// "command-line.txt" beside itself, and exits without a DevTools line, so
// the program under test fails with "chrome failed to start". Test use only.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/utf16.h"

int main() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  path.erase(path.find_last_of(L"\\/"));
  path += L"\\command-line.txt";

  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 2;
  std::string lines;
  for (int i = 1; i < count; ++i) lines += portal::fromWide(arguments[i]) + "\n";
  LocalFree(static_cast<HLOCAL>(arguments));

  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr) && written == lines.size();
  CloseHandle(file);
  return ok ? 0 : 2;
}
