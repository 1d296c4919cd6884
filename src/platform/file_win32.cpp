#include "platform/file.h"

#include <windows.h>

#include "platform/system_message.h"
#include "platform/utf16.h"

namespace portal {

Result<std::string> readWholeFile(const std::string& path) {
  HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Error::make("open " + path + ": " + systemMessage(GetLastError()));

  std::string contents;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = GetLastError();
      CloseHandle(file);
      return Error::make("read " + path + ": " + systemMessage(code));
    }
    if (got == 0) break;
    contents.append(buffer, got);
  }
  CloseHandle(file);
  return contents;
}

}  // namespace portal
