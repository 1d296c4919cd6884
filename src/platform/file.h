#pragma once

#include <string>

#include "core/error.h"

namespace portal {

// The whole file, bytes unchanged. Errors read "open <path>: <system message>"
// or "read <path>: <system message>".
Result<std::string> readWholeFile(const std::string& path);

}  // namespace portal
