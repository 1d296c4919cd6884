#include "platform/boot_clock.h"

#include <windows.h>

namespace portal {

BootClock::time_point BootClock::now() noexcept {
  // The tick count goes on while the machine sleeps; the "unbiased"
  // interrupt time, for one, does not.
  return time_point(std::chrono::milliseconds(GetTickCount64()));
}

}  // namespace portal
