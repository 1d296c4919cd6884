#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include <gtest/gtest.h>

#include "browser/session.h"
#include "browser/tab.h"
#include "core/sync.h"
#include "testsupport/fake_session.h"

namespace portal {
namespace {

// The process's threads, as the kernel lists them.
std::size_t threadCount() {
  std::size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    // cppcheck-suppress readdirCalled ; the stream is this call's own, no other thread reads it
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
  }
  return count;
}

// Whether the process is down to `most` threads within a generous bound: a
// joined thread leaves the kernel's list a moment after its join returns.
bool threadsDropTo(std::size_t most) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threadCount() > most) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Visibility workers included, which idle until their owner ends them.
TEST(SessionThreads, EveryThreadOfARunEndsWithTheSessionsCancelFunction) {
  FakeSession session;
  // Threads of earlier tests may still be ending, never starting.
  const std::size_t withPeer = threadCount();
  Context run = session.runContext();
  ASSERT_TRUE(tabOf(run));
  Signal checked;
  tabOf(run)->visibilityWorkers().run([&checked] { checked.fire(); });
  ASSERT_TRUE(checked.wait(run));

  session.cancel();
  // One more stays: the resolver thread that the connection's I/O context
  // started for the dial, which lasts as long as that context.
  EXPECT_TRUE(threadsDropTo(withPeer + 1)) << threadCount() << " threads, " << withPeer << " before the run";
}

}  // namespace
}  // namespace portal
