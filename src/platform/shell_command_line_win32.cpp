#include "platform/shell_command_line.h"

#include "platform/shell_command_line_rules.h"

namespace portal {

std::string shellCommandLine(const std::vector<std::string>& words) { return cmdCommandLine(words); }

}  // namespace portal
