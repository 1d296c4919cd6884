#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "core/context.h"

namespace portal {

// The primitives below notify while still holding their mutex: a waiter
// that has seen the new state may destroy the object at once, and must not
// find the notifier still inside the condition variable.

// A one-shot signal: once fired it stays fired. Any thread; safe to destroy
// as soon as a waiter has seen it fired.
class Signal {
 public:
  void fire() {
    std::lock_guard lock(mutex_);
    fired_ = true;
    cv_.notifyAll();
  }
  bool fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }
  // True once fired; false if `ctx` ended first.
  bool wait(const Context& ctx) const {
    std::unique_lock lock(mutex_);
    return cv_.wait(lock, ctx, [this] { return fired_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable Condition cv_;
  bool fired_ = false;
};

// A one-slot hand-over: the first value put stays until taken; further puts
// are dropped, so a sender never blocks on it. Any thread; safe to destroy
// as soon as a taker has its value.
template <class T>
class Handover {
 public:
  // Returns false when the slot was already filled.
  bool offer(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_.emplace(std::move(value));
    cv_.notifyAll();
    return true;
  }
  // The value, or nothing if `ctx` ended first.
  std::optional<T> take(const Context& ctx) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait(lock, ctx, [this] { return value_.has_value(); })) return std::nullopt;
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  std::mutex mutex_;
  Condition cv_;
  std::optional<T> value_;
};

}  // namespace portal
