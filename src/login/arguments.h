#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace portal {

// What the command line asks for. Without arguments the program signs in
// once and ends.
enum class ProgramMode { signInOnce, staySignedIn, help, version };

// Reads the arguments after the program's name. Any argument other than
// "--stay-signed-in", "--help" and "--version" is refused with
// "unknown option %q", the first such one; otherwise --help goes before
// --version, and both before --stay-signed-in.
Result<ProgramMode> parseArguments(const std::vector<std::string>& arguments);

// The text --help prints on standard output.
std::string usageText();
// The text --version prints on standard output.
std::string versionText();

}  // namespace portal
