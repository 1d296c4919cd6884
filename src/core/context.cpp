#include "core/context.h"

#include <optional>
#include <thread>
#include <vector>

namespace portal {

struct Context::State {
  std::shared_ptr<State> parent;
  std::stop_source source;
  mutable std::mutex mutex;
  Error reason;
  std::type_index valueKey = std::type_index(typeid(void));
  std::shared_ptr<void> value;
  // Ends this scope when the parent ends; destroyed with this state.
  std::optional<std::stop_callback<std::function<void()>>> parentLink;
  // Only the background context never ends.
  bool endless = false;

  void end(Error why) {
    {
      std::lock_guard lock(mutex);
      if (source.stop_requested()) return;
      if (!reason) reason = std::move(why);
    }
    source.request_stop();
  }
};

namespace {

std::shared_ptr<Context::State> childOf(const std::shared_ptr<Context::State>& parent) {
  auto state = std::make_shared<Context::State>();
  state->parent = parent;
  state->valueKey = std::type_index(typeid(void));
  if (!parent->endless) {
    Context::State* raw = state.get();
    Context::State* par = parent.get();
    state->parentLink.emplace(parent->source.get_token(), std::function<void()>([raw, par] {
                                Error why;
                                {
                                  std::lock_guard lock(par->mutex);
                                  why = par->reason;
                                }
                                raw->end(why ? why : Error::canceled());
                              }));
  }
  return state;
}

// Blocks until `token` is stopped or, when given, `timeout` has passed.
// Returns whether the token was stopped.
bool sleepUntilStopped(const std::stop_token& token, std::optional<std::chrono::milliseconds> timeout) {
  // The mutex guards no data: condition_variable_any only waits with a lock
  // held, and the stop token is the sole thing waited for.
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);  // cppcheck-suppress localMutex
  if (timeout) {
    cv.wait_for(lock, token, *timeout, [] { return false; });
  } else {
    cv.wait(lock, token, [] { return false; });
  }
  return token.stop_requested();
}

}  // namespace

Context Context::background() {
  static const std::shared_ptr<State> root = [] {
    auto s = std::make_shared<State>();
    s->endless = true;
    return s;
  }();
  return Context(root);
}

std::pair<Context, Context::CancelFunc> Context::withCancel(const Context& parent) {
  auto state = childOf(parent.state_);
  std::weak_ptr<State> weak = state;
  return {Context(state), [weak] {
            if (auto s = weak.lock()) s->end(Error::canceled());
          }};
}

std::pair<Context, Context::CancelFunc> Context::withTimeout(const Context& parent, std::chrono::milliseconds timeout) {
  auto [ctx, cancel] = withCancel(parent);
  std::weak_ptr<State> weak = ctx.state_;
  // The timer thread keeps no ownership: a scope nobody holds any more just
  // lets it run out.
  std::thread([weak, timeout, token = ctx.token()] {
    if (sleepUntilStopped(token, timeout)) return;
    if (auto s = weak.lock()) s->end(Error::deadlineExceeded());
  }).detach();
  return {ctx, cancel};
}

Context Context::withValueImpl(std::type_index key, std::shared_ptr<void> value) const {
  auto state = childOf(state_);
  state->valueKey = key;
  state->value = std::move(value);
  state->endless = false;
  return Context(state);
}

std::shared_ptr<void> Context::valueImpl(std::type_index key) const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->value && s->valueKey == key) return s->value;
  }
  return nullptr;
}

bool Context::done() const { return state_->source.stop_requested(); }

Error Context::err() const {
  if (!done()) return Error();
  std::lock_guard lock(state_->mutex);
  return state_->reason;
}

std::stop_token Context::token() const { return state_->source.get_token(); }

void Context::wait() const { sleepUntilStopped(token(), std::nullopt); }

bool Context::waitFor(std::chrono::milliseconds timeout) const { return sleepUntilStopped(token(), timeout); }

}  // namespace portal
