#include "platform/console.h"

#include <windows.h>

#include <algorithm>

#include "platform/utf16.h"

namespace portal {

// Handles are not numbers that the next file opened takes, so there is
// nothing to hold on to.
bool settleStandardStreams() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

namespace {

void writeAll(DWORD stream, std::string_view utf8) {
  HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;

  DWORD mode;
  if (GetConsoleMode(handle, &mode)) {
    // A console shows wide characters correctly whatever its code page.
    std::wstring wide = toWide(utf8);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16384));
      if (!WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0) return;
      rest.remove_prefix(written);
    }
    return;
  }
  // A file or a pipe gets the UTF-8 bytes unchanged.
  while (!utf8.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(utf8.size(), 1 << 20));
    if (!WriteFile(handle, utf8.data(), chunk, &written, nullptr) || written == 0) return;
    utf8.remove_prefix(written);
  }
}

}  // namespace

void writeStandardError(std::string_view utf8) { writeAll(STD_ERROR_HANDLE, utf8); }

void writeStandardOutput(std::string_view utf8) { writeAll(STD_OUTPUT_HANDLE, utf8); }

bool outputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool errorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace portal
