#include "platform/termination.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace portal {

namespace {

volatile std::sig_atomic_t exitStatus = 0;

void exitNow(int /*signal*/) { ::_exit(exitStatus); }

}  // namespace

void exitOnTerminationRequest(int status) {
  exitStatus = status;
  struct sigaction action {};
  action.sa_handler = exitNow;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);
}

}  // namespace portal
