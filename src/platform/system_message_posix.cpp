#include "platform/system_message.h"

#include <cstring>

namespace portal {

namespace {

// strerror_r comes in two shapes; these pick the text from either.
[[maybe_unused]] const char* messageFrom(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* messageFrom(const char* result, const char*) { return result; }

}  // namespace

std::string systemMessage(unsigned long code) {
  char buffer[256] = {};
  const char* text = messageFrom(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "errno " + std::to_string(code);
  return text;
}

}  // namespace portal
