#include "platform/boot_clock.h"

#include <thread>

#include <gtest/gtest.h>

namespace portal {
namespace {

static_assert(std::chrono::is_clock_v<BootClock>);

TEST(BootClock, NeverGoesBackAndAdvancesAcrossASleep) {
  BootClock::time_point last = BootClock::now();
  for (int i = 0; i < 1000; ++i) {
    const BootClock::time_point now = BootClock::now();
    ASSERT_GE(now, last);
    last = now;
  }
  const BootClock::time_point before = BootClock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const BootClock::duration slept = BootClock::now() - before;
  // The Windows tick is coarse (about 16 ms), so only a clear part of the
  // sleep is required; the upper bound catches a count in the wrong unit.
  EXPECT_GE(slept, std::chrono::milliseconds(50));
  EXPECT_LT(slept, std::chrono::minutes(1));
}

}  // namespace
}  // namespace portal
