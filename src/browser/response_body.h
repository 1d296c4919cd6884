#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace portal {

// The body of a response the tab received, by the request's id, as bytes:
// the browser hands out a body it does not take for text in base64, which
// comes back decoded. The step's thread only.
Result<std::string> responseBody(const Context& run, const std::string& requestId);

// The bytes a base64 text stands for; an error for a malformed text. Any
// thread.
Result<std::string> decodeBase64(std::string_view text);

}  // namespace portal
