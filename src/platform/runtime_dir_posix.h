#pragma once

#include <optional>
#include <string>

namespace portal {

// $XDG_RUNTIME_DIR when it can be trusted: an absolute path to a real
// folder (not a link) of this user's that neither the group nor others
// may write to, without trailing slashes; nothing otherwise. Such a folder
// is the user's own, on this machine, for as long as the user's sessions
// last. Any thread.
std::optional<std::string> runtimeDirectory();

}  // namespace portal
