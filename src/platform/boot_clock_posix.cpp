#include "platform/boot_clock.h"

#include <time.h>

namespace portal {

BootClock::time_point BootClock::now() noexcept {
  timespec now{};
  // Cannot fail for a valid clock and a valid pointer.
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace portal
