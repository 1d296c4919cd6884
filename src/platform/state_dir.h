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

// The folder `name` for a program's settings in the user's profile: on
// Windows in %LOCALAPPDATA% (settings that name this site's network stay on
// this machine); elsewhere in $XDG_CONFIG_HOME when that is an absolute
// path, else in ~/.config. Made, with the folders above it that are
// missing, readable by this user alone, only when `make`. Any thread.
Result<std::string> userConfigDirectory(std::string_view name, bool make);

}  // namespace portal
