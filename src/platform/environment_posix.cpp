/*
 * Copies getenv's result into a string; a variable set to nothing gives an empty string.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace portal {

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace portal
