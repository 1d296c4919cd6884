#pragma once

#include "core/error.h"

namespace portal {

// The program ends without tearing its session down: worker threads may
// still be running, so neither exit runs static destructors or atexit
// handlers under them. Main thread.

// Logs "FATAL: " and the error's text, then ends the process with status 1.
[[noreturn]] void fatal(const Error& error);

// Ends the process with status 0.
[[noreturn]] void exitSuccess();

}  // namespace portal
