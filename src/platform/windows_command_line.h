#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace portal {

// Windows hands a child one command-line string, which the child's C
// runtime splits into arguments again. These build that string so that the
// split gives back exactly the arguments we meant. Any thread.

// `argument` as one token: unchanged when it has no blank and no double
// quote, otherwise in double quotes with backslashes doubled where they
// precede a quote.
std::string quoteWindowsArgument(std::string_view argument);

// `program` followed by `args`, each quoted, separated by single spaces.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace portal
