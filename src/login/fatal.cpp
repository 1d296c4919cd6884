#include "login/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/logger.h"

namespace portal {

void fatal(const Error& error) {
  logLine("FATAL: " + error.text());
  std::fflush(nullptr);
  std::_Exit(1);
}

void exitSuccess() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace portal
