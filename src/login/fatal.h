#pragma once

#include "core/error.h"

namespace portal {

// Reports "FATAL: " and the error's text as a line of the program log
// (reportLine). Main thread.
void reportFatal(const Error& error);

// The program ends without tearing its session down: worker threads may
// still be running, so neither exit runs static destructors or atexit
// handlers under them. Main thread.

// Ends the process with status 1.
[[noreturn]] void exitFailure();

// Ends the process with status 0.
[[noreturn]] void exitSuccess();

// reportFatal, then exitFailure.
[[noreturn]] void fatal(const Error& error);

}  // namespace portal
