#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// The folder `name` for a program's own files in the user's profile, made if
// need be: on Windows in %LOCALAPPDATA%; elsewhere in $XDG_STATE_HOME when
// that is an absolute path, else in ~/.local/state, every folder it makes
// readable by this user alone. Any thread.
Result<std::string> userStateDirectory(std::string_view name);

}  // namespace portal
