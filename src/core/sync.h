#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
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

// A first-in first-out queue of fixed capacity; a full queue makes its
// sender wait. Any thread; safe to destroy as soon as a waiter has seen
// the item or the room it waited for.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  // False if `ctx` ended before there was room.
  bool push(T value, const Context& ctx) {
    std::unique_lock lock(mutex_);
    if (!notFull_.wait(lock, ctx, [this] { return items_.size() < capacity_; })) return false;
    items_.push_back(std::move(value));
    notEmpty_.notifyOne();
    return true;
  }
  // The oldest item, or nothing if `ctx` ended first.
  std::optional<T> pop(const Context& ctx) {
    std::unique_lock lock(mutex_);
    if (!notEmpty_.wait(lock, ctx, [this] { return !items_.empty(); })) return std::nullopt;
    std::optional<T> out(std::move(items_.front()));
    items_.pop_front();
    notFull_.notifyOne();
    return out;
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  Condition notFull_;
  Condition notEmpty_;
  std::deque<T> items_;
};

}  // namespace portal
