#pragma once

namespace portal {

// From now on a request to end the program (Ctrl-C, SIGTERM; on Windows the
// console's Ctrl-C, Ctrl-Break and close) ends it at once with `status`,
// without running exit handlers: a long-running program has nothing to
// tear down, and its browser is meant to outlive it. Main thread, before
// other threads start.
void exitOnTerminationRequest(int status);

// The program ends without tearing its session down: worker threads may
// still be running, so neither exit runs static destructors or atexit
// handlers under them. Standard streams are flushed first. Main thread.

// Ends the process with status 1.
[[noreturn]] void exitFailure();

// Ends the process with status 0.
[[noreturn]] void exitSuccess();

}  // namespace portal
