#pragma once

#include <thread>
#include <type_traits>
#include <utility>

#include "core/context.h"

namespace portal {

// A thread with exactly one owner. Its body runs with a context that ends
// with the given parent or when the owner ends the thread; ending or
// destroying the owner then waits for the body to return. Should the
// owner's last reference be dropped on that very thread, waiting could
// never end, so the thread then finishes on its own; a body therefore keeps
// whatever it touches alive itself or by its owner's ordered end.
// Move-only; the owning thread calls it, except requestStop(), which any
// thread may call.
class OwnedThread {
 public:
  OwnedThread() = default;
  template <class Body>
  OwnedThread(const Context& parent, Body&& body) {
    auto [stop, requestStop] = Context::withCancel(parent);
    requestStop_ = std::move(requestStop);
    thread_ = std::thread([stop = stop, body = std::forward<Body>(body)]() mutable { body(stop); });
  }
  OwnedThread(OwnedThread&&) noexcept = default;
  OwnedThread& operator=(OwnedThread&& other) noexcept {
    if (this != &other) {
      end();
      thread_ = std::move(other.thread_);
      requestStop_ = std::move(other.requestStop_);
    }
    return *this;
  }
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  ~OwnedThread() { end(); }

  // Ends the body's context without waiting.
  void requestStop() const {
    if (requestStop_) requestStop_();
  }

  // Ends the body's context and waits until the thread has returned.
  void end() {
    if (!thread_.joinable()) return;
    requestStop();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  std::thread thread_;
  Context::CancelFunc requestStop_;
};

}  // namespace portal
