#pragma once

#include <functional>
#include <memory>

namespace portal {

// While it lives, a request to stop the program (Ctrl-C and SIGTERM; on
// Windows the console's Ctrl-C and Ctrl-Break) no longer ends it: it is
// noted, requested() tells it from then on, and `onRequest` runs on a
// thread of its own, once per request, where it must return quickly. A
// question (ask() in platform/console_input.h) takes these keys itself
// while it waits, as before. For a conversation that must end in its own
// words whatever it is doing, and close what it opened.
//
// On POSIX the signals are blocked in the making thread, and so in every
// thread it starts from then on, and taken by a thread of this class's
// own: other threads' waits never see them. One at a time. Move-only; the
// main thread makes and ends it, before it starts other threads.
class StopRequests {
 public:
  explicit StopRequests(std::function<void()> onRequest);
  StopRequests(StopRequests&&) noexcept;
  StopRequests& operator=(StopRequests&&) noexcept;
  ~StopRequests();

  // Whether a request came since this was made. Any thread.
  bool requested() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace portal
