#pragma once

#include <string>

namespace portal {

// The operating system's message text for an error code (errno on POSIX,
// a Win32 error code on Windows), without trailing line breaks.
std::string systemMessage(unsigned long code);

}  // namespace portal
