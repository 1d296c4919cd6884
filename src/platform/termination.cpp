#include "platform/termination.h"

#include <cstdio>
#include <cstdlib>

namespace portal {

void exitFailure() {
  std::fflush(nullptr);
  std::_Exit(1);
}

void exitSuccess() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace portal
