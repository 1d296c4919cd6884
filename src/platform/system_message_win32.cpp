#include "platform/system_message.h"

#include <windows.h>

#include "platform/utf16.h"

namespace portal {

namespace {

constexpr DWORD kMaxMessageUnits = 300;

// The message in `language`, or nothing when the system has none.
std::wstring formatMessage(DWORD code, DWORD language) {
  wchar_t buffer[kMaxMessageUnits];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                      language, buffer, kMaxMessageUnits, nullptr);
  return std::wstring(buffer, length);
}

}  // namespace

std::string systemMessage(unsigned long code) {
  const DWORD error = static_cast<DWORD>(code);
  std::wstring message = formatMessage(error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (message.empty()) message = formatMessage(error, 0);
  if (message.empty()) return "winapi error #" + std::to_string(error);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) message.pop_back();
  return fromWide(message);
}

}  // namespace portal
