#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "browser/events.h"
#include "browser/protocol_message.h"
#include "core/context.h"

namespace portal {

// What a subscriber is handed: a raw reply, or a decoded event.
struct Delivery {
  const ProtocolMessage* reply = nullptr;
  const Event* event = nullptr;
};

// A callback bounded by a context: once the context has ended it is never
// called again and is dropped at the next walk of its list.
struct Subscriber {
  Context context;
  std::function<void(const Delivery&)> callback;
};

// An ordered list of subscribers under one lock. Callbacks run with the
// lock held, one at a time, in registration order: they must return quickly,
// never wait for a command reply and never add to the same list.
// Any thread may add; the delivering thread walks.
class SubscriberList {
 public:
  void add(Subscriber subscriber) {
    std::lock_guard lock(mutex_);
    subscribers_.push_back(std::move(subscriber));
  }
  void addAll(std::vector<Subscriber> subscribers) {
    std::lock_guard lock(mutex_);
    for (auto& s : subscribers) subscribers_.push_back(std::move(s));
  }
  void deliver(const Delivery& delivery) {
    std::lock_guard lock(mutex_);
    std::erase_if(subscribers_, [](const Subscriber& s) { return s.context.done(); });
    for (const Subscriber& s : subscribers_) {
      if (!s.context.done()) s.callback(delivery);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<Subscriber> subscribers_;
};

}  // namespace portal
