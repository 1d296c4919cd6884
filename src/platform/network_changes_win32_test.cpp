#include "platform/network_changes.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

// Wine may not offer the notices; either way nothing breaks and stopping returns.
TEST(WindowsNetworkChangeWatch, StartsOrSaysWhyNotAndStops) {
  Result<NetworkChangeWatch> watch = NetworkChangeWatch::start([] {});
  if (!watch.ok()) {
    EXPECT_NE(watch.error().text(), "");
    GTEST_SKIP() << watch.error().text();
  }
}

}  // namespace
}  // namespace portal
