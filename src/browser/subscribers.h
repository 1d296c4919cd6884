#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "browser/events.h"
#include "core/context.h"

namespace portal {

// What a subscriber is handed: one decoded event. Replies go to the command
// that awaits them, never to subscribers.
struct Delivery {
  const Event* event = nullptr;
};

// A callback bounded by a context: once the context has ended it is never
// called again and is dropped at the next walk of its list.
struct Subscriber {
  Context context;
  std::function<void(const Delivery&)> callback;
};

// An ordered list of subscribers. Callbacks run one at a time, in
// registration order, on the connection's I/O thread: they must return
// quickly, never wait for a command reply and never add to the same list.
// The I/O thread only.
class SubscriberList {
 public:
  void add(Subscriber subscriber) { subscribers_.push_back(std::move(subscriber)); }
  void deliver(const Event& event) {
    std::erase_if(subscribers_, [](const Subscriber& s) { return s.context.done(); });
    const Delivery delivery{&event};
    for (const Subscriber& s : subscribers_) {
      if (!s.context.done()) s.callback(delivery);
    }
  }
  // Drops every subscriber, with what their contexts hold.
  void clear() { subscribers_.clear(); }

 private:
  std::vector<Subscriber> subscribers_;
};

}  // namespace portal
