#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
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
  // Requested to stop exactly when the context ends.
  std::stop_token token() const;

  // Blocks until the context has ended.
  void wait() const;
  // Blocks until the context has ended or `timeout` passed; true if ended.
  bool waitFor(std::chrono::milliseconds timeout) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Context withValueImpl(std::type_index key, std::shared_ptr<void> value) const;
  std::shared_ptr<void> valueImpl(std::type_index key) const;

  std::shared_ptr<State> state_;
};

// Waits on `cv` until `ready()` holds or `ctx` ends; returns ready().
template <class Lock, class Pred>
bool waitUntil(std::condition_variable_any& cv, Lock& lock, const Context& ctx, Pred ready) {
  return cv.wait(lock, ctx.token(), std::move(ready));
}

}  // namespace portal
