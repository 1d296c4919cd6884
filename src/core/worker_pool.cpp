#include "core/worker_pool.h"

#include <utility>

namespace portal {

void WorkerPool::run(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  tasks_.push_back(std::move(task));
  if (idle_ < tasks_.size() && workers_.size() < size_) {
    workers_.emplace_back(Context::background(), [this](const Context& stop) { work(stop); });
  } else {
    ready_.notifyOne();
  }
}

void WorkerPool::work(const Context& stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool got = ready_.wait(lock, stop, [this] { return !tasks_.empty(); });
    --idle_;
    if (!got) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

void WorkerPool::end() {
  std::vector<OwnedThread> workers;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(tasks_);
    workers.swap(workers_);
  }
  // Ending each worker's context wakes it; its current task finishes first.
  workers.clear();
}

std::size_t WorkerPool::workerCount() {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

}  // namespace portal
