#include "core/sync.h"

#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace portal {
namespace {

// Each round, a second thread changes the primitive's state while the test
// thread waits on it, and the test thread destroys the primitive the moment
// its wait returns. A notifier that touches the primitive after releasing
// its lock is then caught by the sanitizers; many rounds make the window
// likely to be hit. The sanitizers run on Linux only; under Wine, where a
// thread start costs some 30 ms, fewer rounds keep the test well inside its
// time limit on a loaded machine.
#ifdef _WIN32
constexpr int kRounds = 200;
#else
constexpr int kRounds = 2000;
#endif

TEST(SyncLifetime, SignalMayBeDestroyedAsSoonAsAWaiterSawItFired) {
  const Context ctx = Context::background();
  for (int round = 0; round < kRounds; ++round) {
    auto signal = std::make_unique<Signal>();
    std::jthread firer([s = signal.get()] { s->fire(); });
    ASSERT_TRUE(signal->wait(ctx));
    signal.reset();
  }
}

TEST(SyncLifetime, HandoverMayBeDestroyedAsSoonAsItsValueIsTaken) {
  const Context ctx = Context::background();
  for (int round = 0; round < kRounds; ++round) {
    auto slot = std::make_unique<Handover<int>>();
    std::jthread sender([h = slot.get(), round] { h->offer(round); });
    ASSERT_EQ(slot->take(ctx), round);
    slot.reset();
  }
}

}  // namespace
}  // namespace portal
