#pragma once

#include <cstddef>

namespace portal {

// The threads of this process, as the kernel lists them (Linux only).
std::size_t processThreadCount();

}  // namespace portal
