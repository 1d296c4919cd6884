#include "platform/registry.h"

#include <windows.h>

#include "platform/utf16.h"

namespace portal {

std::optional<std::string> registryText(RegistryRoot root, const std::string& key, const std::string& valueName) {
  HKEY rootKey = root == RegistryRoot::currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const std::wstring wideKey = toWide(key);
  const std::wstring wideName = toWide(valueName);
  // REG_SZ alone also takes REG_EXPAND_SZ values, expanded; asking for the
  // latter by its own flag is refused unless expansion is turned off.
  const DWORD flags = RRF_RT_REG_SZ;
  // The value may change between the two calls; a value that grew asks again.
  for (;;) {
    DWORD size = 0;
    if (RegGetValueW(rootKey, wideKey.c_str(), wideName.c_str(), flags, nullptr, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    const LSTATUS status =
        RegGetValueW(rootKey, wideKey.c_str(), wideName.c_str(), flags, nullptr, value.data(), &size);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return std::nullopt;
    // The size counts the terminating NUL that RegGetValueW guarantees.
    value.resize(wcsnlen(value.c_str(), value.size()));
    return fromWide(value);
  }
}

}  // namespace portal
