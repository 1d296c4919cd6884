#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace portal {

// The instants at which requests of one kind reached a local server, taken
// on the server's thread as each arrives. Any thread.
class Arrivals {
 public:
  using Clock = std::chrono::steady_clock;

  void record() {
    std::lock_guard lock(mutex_);
    times_.push_back(Clock::now());
    changed_.notify_all();
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return times_.size();
  }

  // When arrival number `index` (counted from 0) came, waiting up to
  // `timeout` for it; nothing when it did not come in time.
  std::optional<Clock::time_point> waitFor(std::size_t index, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return times_.size() > index; })) return std::nullopt;
    return times_[index];
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Clock::time_point> times_;
};

}  // namespace portal
