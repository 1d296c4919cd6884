#include "testsupport/environment_variable.h"

#include <stdlib.h>

namespace portal {

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  // Callers change the environment only while no other thread reads it.
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  } else {
    ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
  }
}

}  // namespace portal
