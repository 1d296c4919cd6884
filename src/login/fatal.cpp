#include "login/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "login/program_log.h"

namespace portal {

void reportFatal(const Error& error) { reportLine("FATAL: " + error.text()); }

void exitFailure() {
  std::fflush(nullptr);
  std::_Exit(1);
}

void exitSuccess() {
  std::fflush(nullptr);
  std::_Exit(0);
}

void fatal(const Error& error) {
  reportFatal(error);
  exitFailure();
}

}  // namespace portal
