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

TEST(SyncLifetime, QueueMayBeDestroyedAsSoonAsEitherSideIsServed) {
  const Context ctx = Context::background();
  for (int round = 0; round < kRounds; ++round) {
    // The pusher's item wakes the popper.
    auto queue = std::make_unique<BoundedQueue<int>>(1);
    std::jthread pusher([q = queue.get(), round, &ctx] { q->push(round, ctx); });
    ASSERT_EQ(queue->pop(ctx), round);
    queue.reset();
    pusher.join();

    // The popper's room wakes the pusher of a full queue.
    queue = std::make_unique<BoundedQueue<int>>(1);
    ASSERT_TRUE(queue->push(-1, ctx));
    std::jthread popper([q = queue.get(), &ctx] { q->pop(ctx); });
    ASSERT_TRUE(queue->push(round, ctx));
    queue.reset();
    popper.join();
  }
}

}  // namespace
}  // namespace portal
