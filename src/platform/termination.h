#pragma once

namespace portal {

// From now on a request to end the program (Ctrl-C, SIGTERM; on Windows the
// console's Ctrl-C, Ctrl-Break and close) ends it at once with `status`,
// without running exit handlers: a long-running program has nothing to
// tear down, and its browser is meant to outlive it. Main thread, before
// other threads start.
void exitOnTerminationRequest(int status);

}  // namespace portal
