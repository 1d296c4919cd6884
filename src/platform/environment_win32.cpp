#include "platform/environment.h"

#include <windows.h>

#include "platform/utf16.h"

namespace portal {

std::optional<std::string> environmentVariable(const std::string& name) {
  const std::wstring wideName = toWide(name);
  std::wstring buffer(256, L'\0');
  for (;;) {
    // Zero is returned both for an empty value and for a missing variable;
    // only the last error tells them apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A value that does not fit comes back as the size it needs, NUL included.
    if (length < buffer.size()) return fromWide(std::wstring_view(buffer.data(), length));
    buffer.resize(length);
  }
}

}  // namespace portal
