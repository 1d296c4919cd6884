#include "platform/termination.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace portal {

namespace {

std::atomic<int> exitStatus{0};

BOOL WINAPI exitNow(DWORD /*event*/) {
  // Every console event (Ctrl-C, Ctrl-Break, the window closed, logoff,
  // shutdown) is a request to end.
  std::_Exit(exitStatus.load());
}

}  // namespace

void exitOnTerminationRequest(int status) {
  exitStatus.store(status);
  SetConsoleCtrlHandler(exitNow, TRUE);
}

}  // namespace portal
