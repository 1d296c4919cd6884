#pragma once

#include <string>
#include <vector>

namespace portal {

// The program's command-line arguments after its own name, in UTF-8 (on
// Windows read from the wide command line, so no character is lost to the
// code page). Main thread.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace portal
