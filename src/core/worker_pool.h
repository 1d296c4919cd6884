#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "core/context.h"
#include "core/owned_thread.h"

namespace portal {

// A few worker threads for short tasks, started as tasks need them and never
// more than `size`: tasks handed over together run side by side, up to that
// many at once, the rest in turn. Ending the pool lets each worker finish its
// current task; tasks still waiting are dropped, so a task's submitter must
// not wait for its answer beyond the lifetime of what ends the pool.
// Any thread may run tasks; the owner's thread ends it.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t size) : size_(size) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { end(); }

  // Queues `task` for the next free worker, starting one while fewer than
  // `size` run and none is free. Ignored once the pool has ended.
  void run(std::function<void()> task);

  // Stops the workers and waits until they have ended.
  void end();

  // How many workers have been started (for tests).
  std::size_t workerCount();

 private:
  void work(const Context& stop);

  const std::size_t size_;
  std::mutex mutex_;
  Condition ready_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  bool ended_ = false;
  std::vector<OwnedThread> workers_;
};

}  // namespace portal
