#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// The whole file, bytes unchanged. Errors read "open <path>: <system message>"
// or "read <path>: <system message>".
Result<std::string> readWholeFile(const std::string& path);

// Appends `text` to the file, creating it if need be (on POSIX readable and
// writable by this user alone). A file already longer than `restartPast`
// bytes is emptied first, so a log kept this way stays small without anyone
// tending it. A link at `path` (on Windows any reparse point) is refused,
// never followed: one planted there cannot turn the append and the emptying
// onto another file. Others may append to the file meanwhile. Errors read
// "open <path>: <system message>" or "write <path>: <system message>".
Error appendToFile(const std::string& path, std::string_view text, std::uint64_t restartPast);

}  // namespace portal
