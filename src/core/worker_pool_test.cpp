#include "core/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/owned_thread.h"
#include "core/sync.h"

namespace portal {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

// Tasks that hold until the gate opens, counting how many run at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int running = 0;
  int mostAtOnce = 0;
  int finished = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++running;
    mostAtOnce = std::max(mostAtOnce, running);
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
    --running;
    ++finished;
    changed.notify_all();
  }
  template <class Pred>
  bool waitFor(Pred ready) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return ready(*this); });
  }
  void openUp() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(WorkerPool, RunsTasksSideBySideUpToItsSizeAndTheRestInTurn) {
  WorkerPool pool(3);
  Gate gate;
  for (int i = 0; i < 7; ++i) pool.run([&gate] { gate.pass(); });
  ASSERT_TRUE(gate.waitFor([](const Gate& g) { return g.running == 3; }));
  EXPECT_EQ(pool.workerCount(), 3U);
  gate.openUp();
  ASSERT_TRUE(gate.waitFor([](const Gate& g) { return g.finished == 7; }));
  EXPECT_EQ(gate.mostAtOnce, 3);

  // Idle workers take later tasks; no new one starts.
  Signal ran;
  pool.run([&ran] { ran.fire(); });
  EXPECT_TRUE(ran.wait(Context::withTimeout(Context::background(), kPatience).first));
  EXPECT_EQ(pool.workerCount(), 3U);
  pool.end();
}

TEST(WorkerPool, EndingLetsTheCurrentTaskFinishAndDropsTheRest) {
  WorkerPool pool(1);
  Gate gate;
  std::atomic<bool> droppedRan = false;
  pool.run([&gate] { gate.pass(); });
  pool.run([&droppedRan] { droppedRan = true; });
  ASSERT_TRUE(gate.waitFor([](const Gate& g) { return g.running == 1; }));
  OwnedThread ender(Context::background(), [&pool](const Context&) { pool.end(); });
  // The pool gives up its workers as it drops what waits; only then may
  // the running task finish.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pool.workerCount() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  gate.openUp();
  ender.end();
  EXPECT_EQ(gate.finished, 1);
  EXPECT_FALSE(droppedRan);
  pool.run([&droppedRan] { droppedRan = true; });
  EXPECT_EQ(pool.workerCount(), 0U);
}

TEST(OwnedThread, StopsAndWaitsForItsThreadOrLetsItFinishWhenDroppedOnIt) {
  bool sawStop = false;
  {
    OwnedThread thread(Context::background(), [&sawStop](const Context& stop) {
      stop.wait();
      sawStop = stop.done();
    });
  }
  EXPECT_TRUE(sawStop);

  // The body's context also ends with the parent's.
  auto [parent, endParent] = Context::withCancel(Context::background());
  Signal ended;
  OwnedThread child(parent, [&ended](const Context& stop) {
    stop.wait();
    ended.fire();
  });
  endParent();
  EXPECT_TRUE(ended.wait(Context::withTimeout(Context::background(), kPatience).first));
  child.end();

  // The owner's last reference goes on the owned thread itself.
  struct Owner {
    OwnedThread thread;
  };
  auto owner = std::make_shared<Owner>();
  Signal go;
  Signal released;
  owner->thread = OwnedThread(Context::background(), [keep = owner, &go, &released](const Context&) mutable {
    go.wait(Context::background());
    keep.reset();
    released.fire();
  });
  owner.reset();
  go.fire();
  EXPECT_TRUE(released.wait(Context::withTimeout(Context::background(), kPatience).first));
}

}  // namespace
}  // namespace portal
