#pragma once

#include <string>
#include <string_view>

namespace portal {

// Lexical path handling by the platform's rules (on Windows both separators,
// the volume kept, backslash as the joining separator).

// Repeated separators collapsed, "." and ".." resolved; nothing touches the disk.
std::string cleanPath(std::string_view path);
// Everything before the last separator, cleaned.
std::string directoryOf(std::string_view path);
// `dir` and `name` joined by the platform's separator, cleaned.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace portal
