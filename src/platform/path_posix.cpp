/*
 * Binds the shared path functions to the POSIX rules by plain forwarding, so a backslash stays an
 * ordinary character.
 */
#include "platform/path.h"

#include "platform/path_rules.h"

namespace portal {

std::string cleanPath(std::string_view path) { return posix_path::clean(path); }

std::string directoryOf(std::string_view path) { return posix_path::directoryOf(path); }

std::string joinPath(std::string_view dir, std::string_view name) { return posix_path::join(dir, name); }

}  // namespace portal
