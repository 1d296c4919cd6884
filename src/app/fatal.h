#pragma once

#include "core/error.h"
#include "platform/termination.h"

namespace portal {

// Reports "FATAL: " and the error's text as a line of the program log
// (reportLine). Main thread.
void reportFatal(const Error& error);

// reportFatal, then exitFailure (platform/termination.h).
[[noreturn]] void fatal(const Error& error);

}  // namespace portal
