/*
 * Exercises how a context ends and who hears of it: end callbacks that run, are withdrawn or come
 * late, waits racing with the end, and the reason passed from parent to child. Other threads play
 * the ending or withdrawing side, and signals or joins order the steps the checks depend on.
 */
#include "core/context.h"

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/sync.h"

namespace portal {
namespace {

using namespace std::chrono_literals;

TEST(ContextEndCallback, RunsOnceOnTheEndingThreadOrAtOnceWhenAlreadyEnded) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  int runs = 0;
  std::thread::id ranOn;
  const Context::EndCallback registered(ctx, [&] {
    ++runs;
    ranOn = std::this_thread::get_id();
  });
  std::optional<Context::EndCallback> withdrawn;
  // Adds 100 rather than 1, so a run of the withdrawn function would show in the total below.
  withdrawn.emplace(ctx, [&] { runs += 100; });
  withdrawn.reset();
  EXPECT_EQ(runs, 0);

  std::thread ender([cancel = cancel] {
    cancel();
    // The second call finds the scope already ended and returns before touching the callbacks, so
    // `runs` stays at 1.
    cancel();
  });
  const std::thread::id enderId = ender.get_id();
  ender.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, enderId);

  const Context::EndCallback late(ctx, [&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(ContextEndCallback, AFunctionMayWithdrawItsOwnRegistration) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::optional<Context::EndCallback> self;
  bool ran = false;
  self.emplace(ctx, [&] {
    // The destructor sees that the running callback belongs to this very thread and does not wait;
    // waiting for itself would hang.
    self.reset();
    ran = true;
  });
  cancel();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(self.has_value());
}

// What the registration's function touches must outlive it: withdrawing it
// while another thread runs it waits for that run to return.
TEST(ContextEndCallback, WithdrawingWaitsForARunOnAnotherThread) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  Signal started;
  Signal release;
  std::atomic<bool> returned = false;
  auto registration = std::make_unique<Context::EndCallback>(ctx, [&] {
    started.fire();
    release.wait(Context::background());
    returned = true;
  });
  std::thread ender(cancel);
  // From here the function is off the context's list and running, so the withdrawal below cannot
  // simply unlink it.
  ASSERT_TRUE(started.wait(Context::background()));

  std::atomic<bool> returnedWhenWithdrawn = false;
  std::thread withdrawer([&] {
    registration.reset();
    returnedWhenWithdrawn = returned.load();
  });
  // Whether the withdrawer is already waiting by now is left open; in both orders its reset
  // returns only after `returned` is set.
  release.fire();
  withdrawer.join();
  ender.join();
  EXPECT_TRUE(returnedWhenWithdrawn);
}

// A waiter served at the moment its context ends withdraws its wake-up while
// the ending thread may be running it. Each wait must still return.
TEST(ContextEndCallback, WaitsEndWhenServedAsTheirContextEnds) {
#ifdef _WIN32
  constexpr int kRounds = 200;
#else
  constexpr int kRounds = 2000;
#endif
  for (int round = 0; round < kRounds; ++round) {
    auto [ctx, cancel] = Context::withCancel(Context::background());
    Signal signal;
    std::thread server([&signal, cancel = cancel] {
      signal.fire();
      cancel();
    });
    signal.wait(ctx);
    // The wait above may return on the signal alone, before the cancel; the limit turns a lost
    // wake-up into a failure instead of a hang.
    EXPECT_TRUE(ctx.waitFor(30s));
    server.join();
  }
}

TEST(ContextTest, EndsWithItsParentOrItsDeadlineWithTheReason) {
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withCancel(parent);
  auto [timed, stopTimed] = Context::withTimeout(child, 1h);
  EXPECT_FALSE(timed.done());
  // Ending runs down the parent links on this thread, so both descendants are done when the call
  // returns, long before the hour is up.
  cancelParent();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(timed.done());
  EXPECT_EQ(timed.err().text(), "context canceled");

  auto [deadline, stopDeadline] = Context::withTimeout(Context::background(), 1ms);
  EXPECT_TRUE(deadline.waitFor(30s));
  EXPECT_EQ(deadline.err().text(), "context deadline exceeded");
  stopDeadline();
  EXPECT_EQ(deadline.err().text(), "context deadline exceeded");
}

}  // namespace
}  // namespace portal
