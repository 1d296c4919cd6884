#pragma once

#include <string>

#include "platform/process.h"

namespace portal {

// All that `reader` gives until every writer has closed its end, or until a
// read fails. The reading thread.
std::string readToEnd(PipeReader& reader);

}  // namespace portal
