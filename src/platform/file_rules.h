#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace portal {

// What the file readers of both platforms say alike, kept apart from the
// reading. Any thread.

// readRegularFile's refusal of a file past `maxBytes`: "<path> is larger
// than <N> KiB", or "<maxBytes> bytes" where the limit is no whole number of
// KiB.
Error fileTooLarge(const std::string& path, std::size_t maxBytes);

}  // namespace portal
