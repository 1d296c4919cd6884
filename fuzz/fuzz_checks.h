#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/format.h"
#include "core/utf8.h"

namespace portal {

// A broken property aborts with the input shown, so that libFuzzer keeps the
// input as a finding and the report says what went wrong.
[[noreturn]] inline void fail(std::string_view input, const std::string& what) {
  std::fprintf(stderr, "%s\ninput: %s\n", what.c_str(), quote(input).c_str());
  std::abort();
}

inline bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const DecodedRune decoded = decodeRune(text);
    if (isDecodingError(decoded)) return false;
    text.remove_prefix(decoded.width);
  }
  return true;
}

}  // namespace portal
