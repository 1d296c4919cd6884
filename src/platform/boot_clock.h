#pragma once

#include <chrono>

namespace portal {

// A steady clock that keeps counting while the machine sleeps (suspend,
// hibernation), unlike std::chrono::steady_clock on Linux: a limit such as
// "so many sign-ins in any hour" or a wait of a minute must see the hours a
// laptop spent shut as time that passed. Its epoch is the system's start.
// Any thread.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

}  // namespace portal
