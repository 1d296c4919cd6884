#include "platform/file.h"

#include <windows.h>

#include <algorithm>

#include "platform/handle_win32.h"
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

Error appendToFile(const std::string& path, std::string_view text, std::uint64_t restartPast) {
  const Handle file(CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Error::make("open " + path + ": " + systemMessage(GetLastError()));

  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && static_cast<std::uint64_t>(size.QuadPart) > restartPast) {
    SetEndOfFile(file.get());  // the pointer is still at the start; a file that cannot be emptied still takes the line
  }
  LARGE_INTEGER none{};
  SetFilePointerEx(file.get(), none, nullptr, FILE_END);
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!WriteFile(file.get(), text.data(), chunk, &written, nullptr) || written == 0) {
      return Error::make("write " + path + ": " + systemMessage(GetLastError()));
    }
    text.remove_prefix(written);
  }
  return {};
}

}  // namespace portal
