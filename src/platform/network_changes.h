#pragma once

#include <functional>
#include <memory>

#include "core/error.h"

namespace portal {

// Notices of changes to the system's network: an interface, address or
// route added, removed or changed. A program that waits for a network to
// come back looks again at once on a notice instead of at its next turn.
// Move-only owner; the thread that made it.
class NetworkChangeWatch {
 public:
  // Calls `changed` on a thread of its own (POSIX) or the system's
  // (Windows) soon after each change, once for a burst of them, never two
  // calls at once. An error, with the system's text, when the system offers
  // no such notices; the caller then has to look from time to time itself.
  static Result<NetworkChangeWatch> start(std::function<void()> changed);

  NetworkChangeWatch(NetworkChangeWatch&&) noexcept;
  NetworkChangeWatch& operator=(NetworkChangeWatch&&) noexcept;
  NetworkChangeWatch(const NetworkChangeWatch&) = delete;
  NetworkChangeWatch& operator=(const NetworkChangeWatch&) = delete;
  // Stops the notices and returns once no call of `changed` is running; so
  // never from inside `changed`.
  ~NetworkChangeWatch();

  struct Impl;

 private:
  explicit NetworkChangeWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace portal
