#pragma once

#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace portal {

// A thread with exactly one owner. Ending or destroying the owner asks the
// thread to stop (through the stop token its body receives) and waits for it.
// Should the owner's last reference be dropped on that very thread, waiting
// could never end, so the thread then finishes on its own; a body therefore
// keeps whatever it touches alive itself or by its owner's ordered end.
// Move-only; the owning thread calls it.
class OwnedThread {
 public:
  OwnedThread() = default;
  template <class Body, class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<Body>, OwnedThread>>>
  explicit OwnedThread(Body&& body) : thread_(std::forward<Body>(body)) {}
  OwnedThread(OwnedThread&&) noexcept = default;
  OwnedThread& operator=(OwnedThread&& other) noexcept {
    if (this != &other) {
      end();
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  ~OwnedThread() { end(); }

  // Asks the thread to stop; it ends at its next look at its stop token.
  void requestStop() { thread_.request_stop(); }

  // Asks the thread to stop and waits until it has ended.
  void end() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  std::jthread thread_;
};

}  // namespace portal
