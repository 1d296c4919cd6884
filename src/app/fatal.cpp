#include "app/fatal.h"

#include "app/program_log.h"

namespace portal {

void reportFatal(const Error& error) { reportLine("FATAL: " + error.text()); }

void fatal(const Error& error) {
  reportFatal(error);
  exitFailure();
}

}  // namespace portal
