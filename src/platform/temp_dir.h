#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// The system's temporary directory (TMPDIR or /tmp on POSIX, GetTempPath on
// Windows).
Result<std::string> systemTempDirectory();

// Creates a fresh directory, readable only by this user, in the system's
// temporary directory: `prefix` followed by random digits. Returns its path.
Result<std::string> makeTempDirectory(std::string_view prefix);

// Removes a directory with everything in it.
Error removeTree(const std::string& path);

}  // namespace portal
