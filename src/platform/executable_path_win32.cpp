#include "platform/executable_path.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "platform/system_message.h"
#include "platform/utf16.h"

namespace portal {

Result<std::string> executablePath() {
  // The system truncates silently when the buffer is too small and then
  // fills it completely, so a full buffer means: try a larger one.
  std::vector<wchar_t> buffer(1024);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return Error::make(systemMessage(GetLastError()));
    if (length < buffer.size()) return fromWide(std::wstring_view(buffer.data(), wcsnlen(buffer.data(), length)));
    buffer.resize(buffer.size() + 1024);
  }
}

}  // namespace portal
