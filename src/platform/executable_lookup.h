#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// Resolves a program name the way the platform's shell would: a bare name
// along PATH (on Windows with PATHEXT, refusing a match found only in the
// current directory), a name with a separator (or drive colon) as a file
// that must exist and not be a directory. A bare name's match through a
// relative PATH entry is refused too, since it depends on the current
// directory. The error for a bare name that is not found reads:
// exec: "<name>": executable file not found in %PATH% (on POSIX: ... in $PATH).
Result<std::string> lookupExecutable(std::string_view name);

}  // namespace portal
