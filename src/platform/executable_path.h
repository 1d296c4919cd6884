#pragma once

#include <string>

#include "core/error.h"

namespace portal {

// The full path of the running executable exactly as the system reports it
// (no link, junction or short name resolved), in UTF-8.
Result<std::string> executablePath();

}  // namespace portal
