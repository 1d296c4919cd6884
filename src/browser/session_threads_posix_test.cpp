#include <chrono>
#include <cstddef>
#include <thread>

#include <gtest/gtest.h>

#include "browser/session.h"
#include "browser/tab.h"
#include "testsupport/fake_session.h"
#include "testsupport/process_threads.h"

namespace portal {
namespace {

// Whether the process is down to `most` threads within a generous bound: a
// joined thread leaves the kernel's list a moment after its join returns.
bool threadsDropTo(std::size_t most) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (processThreadCount() > most) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(SessionThreads, EveryThreadOfARunEndsWithTheSessionsCancelFunction) {
  FakeSession session;
  // Threads of earlier tests may still be ending, never starting.
  const std::size_t withPeer = processThreadCount();
  Context run = session.runContext();
  ASSERT_TRUE(tabOf(run));
  ASSERT_FALSE(sendCommand(run, "Page.bringToFront"));

  session.cancel();
  // The peer's address is an address, so the dial starts no resolver thread.
  EXPECT_TRUE(threadsDropTo(withPeer)) << processThreadCount() << " threads, " << withPeer << " before the run";
}

}  // namespace
}  // namespace portal
