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
  // Write sharing lets another run append its line at the same time.
  const Handle file(CreateFileW(toWide(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return Error::make("open " + path + ": " + systemMessage(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    return Error::make("open " + path + ": " + systemMessage(GetLastError()));
  }
  // What is open is the link itself, which is left as it is.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Error::make("open " + path + ": " + systemMessage(ERROR_CANT_ACCESS_FILE));
  }
  if (((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow) > restartPast) {
    SetEndOfFile(file.get());  // the pointer is still at the start; a file that cannot be emptied still takes the line
  }
  while (!text.empty()) {
    // At the end of the file as it is then, whatever another run wrote since.
    OVERLAPPED atEnd{};
    atEnd.Offset = 0xFFFFFFFF;
    atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!WriteFile(file.get(), text.data(), chunk, &written, &atEnd) || written == 0) {
      return Error::make("write " + path + ": " + systemMessage(GetLastError()));
    }
    text.remove_prefix(written);
  }
  return {};
}

}  // namespace portal
