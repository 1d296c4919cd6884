#pragma once

#include <string>
#include <vector>

namespace portal {

// The line that, typed or pasted at the user's shell (sh and the like on
// POSIX, cmd on Windows), starts `words[0]` with exactly the rest of
// `words` as its arguments: shell_command_line_rules.h says how, and what
// cmd cannot be kept from changing. Any thread.
std::string shellCommandLine(const std::vector<std::string>& words);

}  // namespace portal
