#include "core/context.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace portal {

namespace {

using Clock = std::chrono::steady_clock;

// The one thread that ends contexts at their deadlines. It runs while a
// deadline is pending and returns once none is, detaching itself on the way
// out: all it touches then is this service, which is made on first use and
// never destroyed (at exit a pending deadline's thread may still wait on
// it). The next deadline starts a thread again. Any thread.
class Deadlines {
 public:
  using Token = std::uint64_t;

  static Deadlines& shared() {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): lives until the process ends, see above
    static Deadlines* const deadlines = new Deadlines();
    return *deadlines;
  }

  Token add(Clock::time_point when, std::weak_ptr<Context::State> scope) {
    std::lock_guard lock(mutex_);
    const Token token = ++lastToken_;
    const bool first = pending_.empty() || when < pending_.begin()->first.first;
    pending_.emplace(std::make_pair(when, token), std::move(scope));
    if (!running_) {
      running_ = true;
      thread_ = std::thread([this] { run(); });
    } else if (first) {
      changed_.notify_one();
    }
    return token;
  }

  void remove(Token token) {
    std::lock_guard lock(mutex_);
    std::erase_if(pending_, [token](const auto& entry) { return entry.first.second == token; });
    // With none left the thread returns at once rather than at the deadline.
    if (pending_.empty()) changed_.notify_one();
  }

 private:
  Deadlines() = default;

  void run() {
    std::unique_lock lock(mutex_);
    while (!pending_.empty()) {
      auto first = pending_.begin();
      const Clock::time_point when = first->first.first;
      if (Clock::now() < when) {
        changed_.wait_until(lock, when);
        continue;
      }
      std::weak_ptr<Context::State> scope = std::move(first->second);
      pending_.erase(first);
      // Ending runs the scope's end functions, which may add or remove deadlines.
      lock.unlock();
      endAtDeadline(scope);
      lock.lock();
    }
    running_ = false;
    thread_.detach();
  }

  static void endAtDeadline(const std::weak_ptr<Context::State>& scope);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<Clock::time_point, Token>, std::weak_ptr<Context::State>> pending_;
  Token lastToken_ = 0;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace

struct Context::State {
  std::shared_ptr<State> parent;
  mutable std::mutex mutex;
  std::atomic<bool> ended{false};
  Error reason;
  std::type_index valueKey = std::type_index(typeid(void));
  std::shared_ptr<void> value;
  // Only the background context never ends.
  bool endless = false;
  // The functions still to run at the end, in the order registered.
  EndCallback* firstCallback = nullptr;
  EndCallback* lastCallback = nullptr;
  // The one being run at the end, and by whom; its registration's
  // destructor waits on `callbackReturned` while another thread runs it.
  const EndCallback* runningCallback = nullptr;
  std::thread::id runner;
  std::condition_variable callbackReturned;
  // The scope's deadline, while one is pending; withdrawn when the scope
  // ends or goes.
  std::optional<Deadlines::Token> deadline;
  // Ends this scope when the parent ends. Declared last, so destroyed
  // first: should the parent's end be ending this scope at that moment, the
  // link's destructor waits until it is done, before anything it touches goes.
  std::optional<EndCallback> parentLink;

  ~State() { withdrawDeadline(); }

  void withdrawDeadline() {
    if (deadline) Deadlines::shared().remove(*std::exchange(deadline, std::nullopt));
  }

  void link(EndCallback* callback) {
    callback->previous_ = lastCallback;
    callback->next_ = nullptr;
    (lastCallback != nullptr ? lastCallback->next_ : firstCallback) = callback;
    lastCallback = callback;
    callback->listed_ = true;
  }

  void unlink(EndCallback* callback) {
    (callback->previous_ != nullptr ? callback->previous_->next_ : firstCallback) = callback->next_;
    (callback->next_ != nullptr ? callback->next_->previous_ : lastCallback) = callback->previous_;
    callback->listed_ = false;
  }

  void end(Error why) {
    std::unique_lock lock(mutex);
    if (ended.load(std::memory_order_relaxed)) return;
    if (!reason) reason = std::move(why);
    ended.store(true, std::memory_order_release);
    withdrawDeadline();
    while (EndCallback* callback = firstCallback) {
      unlink(callback);
      runningCallback = callback;
      runner = std::this_thread::get_id();
      lock.unlock();
      // The registration may be destroyed by its own function; from here on
      // only its address is compared.
      callback->onEnd_();
      lock.lock();
      runningCallback = nullptr;
      callbackReturned.notify_all();
    }
  }
};

namespace {

void Deadlines::endAtDeadline(const std::weak_ptr<Context::State>& scope) {
  if (auto state = scope.lock()) state->end(Error::deadlineExceeded());
}

}  // namespace

Context::EndCallback::EndCallback(const Context& ctx, std::function<void()> onEnd)
    : EndCallback(ctx.state_, std::move(onEnd)) {}

Context::EndCallback::EndCallback(std::shared_ptr<State> state, std::function<void()> onEnd)
    : state_(std::move(state)), onEnd_(std::move(onEnd)) {
  if (state_->endless) return;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->ended.load(std::memory_order_relaxed)) {
      state_->link(this);
      return;
    }
  }
  onEnd_();
}

Context::EndCallback::~EndCallback() {
  if (state_->endless) return;
  std::unique_lock lock(state_->mutex);
  if (listed_) {
    state_->unlink(this);
    return;
  }
  const std::thread::id self = std::this_thread::get_id();
  state_->callbackReturned.wait(lock, [&] { return state_->runningCallback != this || state_->runner == self; });
}

namespace {

std::shared_ptr<Context::State> childOf(const std::shared_ptr<Context::State>& parent) {
  auto state = std::make_shared<Context::State>();
  state->parent = parent;
  state->valueKey = std::type_index(typeid(void));
  if (!parent->endless) {
    Context::State* raw = state.get();
    Context::State* par = parent.get();
    state->parentLink.emplace(parent, [raw, par] {
      Error why;
      {
        std::lock_guard lock(par->mutex);
        why = par->reason;
      }
      raw->end(why ? why : Error::canceled());
    });
  }
  return state;
}

// Blocks until `ctx` has ended or, when given, `timeout` has passed.
// Returns whether it has ended.
bool sleepUntilEnded(const Context& ctx, std::optional<std::chrono::milliseconds> timeout) {
  if (BorrowedLoop* loop = BorrowedLoop::current()) {
    const auto until = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    while (!ctx.done() && Clock::now() < until) loop->runOne(ctx, until);
    return ctx.done();
  }
  std::mutex mutex;
  std::condition_variable woken;
  bool ended = false;
  const Context::EndCallback wake(ctx, [&] {
    std::lock_guard lock(mutex);
    ended = true;
    woken.notify_all();
  });
  std::unique_lock lock(mutex);
  if (timeout) {
    woken.wait_for(lock, *timeout, [&] { return ended; });
  } else {
    woken.wait(lock, [&] { return ended; });
  }
  return ended;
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
  const Deadlines::Token token = Deadlines::shared().add(Clock::now() + timeout, ctx.state_);
  std::lock_guard lock(ctx.state_->mutex);
  // The parent may have ended the scope meanwhile, before it had a deadline to withdraw.
  if (ctx.state_->ended.load(std::memory_order_relaxed)) {
    Deadlines::shared().remove(token);
  } else {
    ctx.state_->deadline = token;
  }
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

bool Context::done() const { return state_->ended.load(std::memory_order_acquire); }

Error Context::err() const {
  if (!done()) return Error();
  std::lock_guard lock(state_->mutex);
  return state_->reason;
}

BorrowedLoop*& BorrowedLoop::current() {
  thread_local BorrowedLoop* loop = nullptr;
  return loop;
}

void Context::wait() const { sleepUntilEnded(*this, std::nullopt); }

bool Context::waitFor(std::chrono::milliseconds timeout) const { return sleepUntilEnded(*this, timeout); }

}  // namespace portal
