#include "platform/file.h"

#include <windows.h>

#include <algorithm>

#include "platform/file_rules.h"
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

Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
  // Backup semantics let a folder open, to be refused by what it is rather
  // than with a puzzling "access denied"; delete sharing lets an editor
  // replace the file while it is read.
  const Handle file(CreateFileW(toWide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return Error::make("open " + path + ": " + systemMessage(GetLastError()));
  // A pipe or a device such as NUL or a serial port.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return Error::make(path + " is not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    return Error::make("read " + path + ": " + systemMessage(GetLastError()));
  }
  // What is open is the link or junction itself, never what it points to.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Error::make(path + " is a link, not a file");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Error::make(path + " is not a regular file");
  if (((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow) > maxBytes) return fileTooLarge(path, maxBytes);

  // One byte past the limit is enough to tell a file that grew meanwhile.
  std::string contents;
  char buffer[16384];
  while (contents.size() <= maxBytes) {
    const DWORD wanted = static_cast<DWORD>(std::min(sizeof buffer, maxBytes + 1 - contents.size()));
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, wanted, &got, nullptr)) {
      return Error::make("read " + path + ": " + systemMessage(GetLastError()));
    }
    if (got == 0) return contents;
    contents.append(buffer, got);
  }
  return fileTooLarge(path, maxBytes);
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

bool nothingAt(const std::string& path) {
  if (GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace portal
