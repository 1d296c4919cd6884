#pragma once

#include <memory>
#include <string>

#include "browser/dom_tracker.h"
#include "browser/events.h"
#include "browser/protocol_message.h"
#include "browser/subscribers.h"
#include "core/context.h"
#include "core/sync.h"

namespace portal {

// The attached page target. The I/O thread queues its messages; its
// dispatcher thread hands them to subscribers in arrival order and then
// passes Page, DOM and Runtime events to its tracker thread, which applies
// them to the DOM mirror. Any thread may read it.
class BrowserTab {
 public:
  BrowserTab(std::string targetId, std::string sessionId, DomTracker::CommandSender send);

  const std::string& targetId() const { return targetId_; }
  const std::string& sessionId() const { return sessionId_; }
  DomTracker& dom() { return dom_; }
  SubscriberList& subscribers() { return subscribers_; }

  // Queues a message from the browser, waiting while the queue is full.
  bool enqueue(ProtocolMessage message, const Context& session) { return messages_.push(std::move(message), session); }

  // Starts the dispatcher and tracker threads; they end with `session`.
  static void start(const std::shared_ptr<BrowserTab>& tab, const Context& session);

  bool isWorker = false;

 private:
  void dispatch(const ProtocolMessage& message, const Context& session);

  std::string targetId_;
  std::string sessionId_;
  SubscriberList subscribers_;
  BoundedQueue<ProtocolMessage> messages_{1024};
  BoundedQueue<std::shared_ptr<const Event>> trackerQueue_{4096};
  DomTracker dom_;
};

}  // namespace portal
