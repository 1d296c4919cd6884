#pragma once

#include <optional>
#include <string>

namespace portal {

// Reading the Windows registry; there is no POSIX counterpart.

enum class RegistryRoot { currentUser, localMachine };

// A text value (REG_SZ, or REG_EXPAND_SZ with its variables expanded) in
// UTF-8; an empty `valueName` reads the key's default value. Nothing when
// the key or the value is absent or holds something else than text.
std::optional<std::string> registryText(RegistryRoot root, const std::string& key, const std::string& valueName);

}  // namespace portal
