/*
 * Binds the shared path functions to the Windows rules by plain forwarding, so either slash is
 * accepted and results use backslashes.
 */
#include "platform/path.h"

#include "platform/path_rules.h"

namespace portal {

std::string cleanPath(std::string_view path) { return windows_path::clean(path); }

std::string directoryOf(std::string_view path) { return windows_path::directoryOf(path); }

std::string joinPath(std::string_view dir, std::string_view name) { return windows_path::join(dir, name); }

}  // namespace portal
