#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>

#include "core/error.h"

namespace portal {

// A cancellation scope: it ends once, by its own cancel function, by its
// deadline or by the end of its parent, and afterwards reports why through
// err(). It can carry values, looked up by type along the chain of parents.
// Any thread may use a Context; copies share one scope.
class Context {
 public:
  using CancelFunc = std::function<void()>;
  struct State;

  // Never ends and carries nothing.
  static Context background();
  static std::pair<Context, CancelFunc> withCancel(const Context& parent);
  // Ends with "context deadline exceeded" after `timeout` unless it ended before.
  static std::pair<Context, CancelFunc> withTimeout(const Context& parent, std::chrono::milliseconds timeout);

  // A child scope that ends with this one and also carries `value`.
  template <class T>
  Context withValue(std::shared_ptr<T> value) const {
    return withValueImpl(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
  }
  // The nearest carried value of type T, or null.
  template <class T>
  std::shared_ptr<T> value() const {
    return std::static_pointer_cast<T>(valueImpl(std::type_index(typeid(T))));
  }

  bool done() const;
  // Success while the context lives; afterwards the reason it ended.
  Error err() const;

  // Runs a function once when a context ends, on the thread that ends it, or
  // at once on the registering thread when the context has already ended.
  // Destroying the registration withdraws the function; should another
  // thread be running it at that moment, the destructor first waits for it
  // to return, so nothing it touches may go before. (std::stop_callback
  // promises the same, but on the Windows runtime its wait can miss the
  // wake-up and hang.) The thread that creates it destroys it.
  class EndCallback {
   public:
    EndCallback(const Context& ctx, std::function<void()> onEnd);
    // The same for a scope's own links to its parent.
    EndCallback(std::shared_ptr<State> state, std::function<void()> onEnd);
    ~EndCallback();
    EndCallback(const EndCallback&) = delete;
    EndCallback& operator=(const EndCallback&) = delete;

   private:
    friend struct State;
    std::shared_ptr<State> state_;
    std::function<void()> onEnd_;
    // The context's list of functions still to run, while this is on it.
    EndCallback* previous_ = nullptr;
    EndCallback* next_ = nullptr;
    bool listed_ = false;
  };

  // Blocks until the context has ended.
  void wait() const;
  // Blocks until the context has ended or `timeout` passed; true if ended.
  bool waitFor(std::chrono::milliseconds timeout) const;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Context withValueImpl(std::type_index key, std::shared_ptr<void> value) const;
  std::shared_ptr<void> valueImpl(std::type_index key) const;

  std::shared_ptr<State> state_;
};

// An event loop lent to a thread for a while: the waits of this header, on
// that thread, run the loop's handlers instead of sleeping until the loop's
// own thread wakes them. While a handler runs the loop is not lent, so a
// wait inside one sleeps as it would on the loop's own thread. The
// borrowing thread only.
class BorrowedLoop {
 public:
  // The loop lent to the calling thread, or null.
  static BorrowedLoop*& current();
  // Runs one handler; returns without one once `ctx` has ended or `until`
  // has passed.
  virtual void runOne(const Context& ctx, std::chrono::steady_clock::time_point until) = 0;
  // Makes the runOne that waits, or else the next one, return. Any thread.
  virtual void wake() = 0;

 protected:
  ~BorrowedLoop() = default;
};

// A condition variable whose waits also end with a context. Like
// std::condition_variable_any it keeps a mutex of its own, so the end of a
// context wakes a waiter without taking the waiter's lock; a notifier that
// changed the state under that lock cannot slip between a waiter's check
// and its sleep. Any thread.
class Condition {
 public:
  // The inner lock is only passed through: a waiter between its last look
  // and its sleep holds it, so the wake cannot slip in between; notifying
  // after it leaves the woken thread no lock to wait for. The object must
  // outlive the call: a notifier either holds the lock that guards the
  // waiter's state, or shares the object with the waiter.
  void notifyAll() {
    {
      const std::lock_guard inner(mutex_);
      // A waiter that runs a loop sleeps in the loop; while this lock keeps
      // it from leaving its wait, its loop is alive.
      if (loopWaiter_) loopWaiter_->wake();
    }
    cv_.notify_all();
  }

  // Waits, with `lock` held around each look, until `ready()` holds or `ctx`
  // ends; returns ready().
  template <class Lock, class Pred>
  bool wait(Lock& lock, const Context& ctx, Pred ready) {
    if (ready()) return true;
    if (BorrowedLoop* loop = BorrowedLoop::current()) {
      setLoopWaiter(loop);
      while (!ready() && !ctx.done()) {
        // The handlers take the lock themselves.
        lock.unlock();
        loop->runOne(ctx, std::chrono::steady_clock::time_point::max());
        lock.lock();
      }
      setLoopWaiter(nullptr);
      return ready();
    }
    const Context::EndCallback wake(ctx, [this] { notifyAll(); });
    while (!ready()) {
      std::unique_lock inner(mutex_);
      if (ctx.done()) return false;
      lock.unlock();
      cv_.wait(inner);
      // The caller's lock is always taken before this one, never after.
      inner.unlock();
      lock.lock();
    }
    return true;
  }

 private:
  void setLoopWaiter(BorrowedLoop* loop) {
    const std::lock_guard inner(mutex_);
    loopWaiter_ = loop;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  // The loop of the one thread at a time that may wait here running it.
  BorrowedLoop* loopWaiter_ = nullptr;
};

}  // namespace portal
