#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// The whole file, bytes unchanged. Errors read "open <path>: <system message>"
// or "read <path>: <system message>".
Result<std::string> readWholeFile(const std::string& path);

// The whole file at `path`, for a file read again and again: read only when
// it is a regular file no larger than `maxBytes`. A link at `path` (on
// Windows any reparse point) is refused, never followed; a FIFO, device or
// folder is refused without blocking; a file that grows past the limit while
// it is read is refused too. Errors read "open <path>: <system message>",
// "read <path>: <system message>", "<path> is a link, not a file", "<path>
// is not a regular file" or "<path> is larger than <N> KiB" (N =
// maxBytes/1024 when maxBytes is a multiple of 1024, else "<maxBytes>
// bytes").
Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

// Appends `text` to the file, creating it if need be. On POSIX the file is
// readable and writable by this user alone, as an existing file of this
// user's is made first (a log may say more than others should read); one of
// another user's keeps its mode. A file already longer than `restartPast`
// bytes is emptied first, so a log kept this way stays small without anyone
// tending it. A link at `path` (on Windows any reparse point) is refused,
// never followed: one planted there cannot turn the append and the emptying
// onto another file. Others may append to the file meanwhile. Errors read
// "open <path>: <system message>" or "write <path>: <system message>".
Error appendToFile(const std::string& path, std::string_view text, std::uint64_t restartPast);

// Whether there is certainly nothing at `path`: no file, folder or link, not
// even a dangling one. A path that cannot be looked at counts as taken.
bool nothingAt(const std::string& path);

}  // namespace portal
