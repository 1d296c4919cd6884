#pragma once

#include <memory>
#include <string>

#include "browser/dom_tracker.h"
#include "browser/events.h"
#include "browser/protocol_message.h"
#include "browser/subscribers.h"
#include "core/context.h"
#include "core/owned_thread.h"
#include "core/sync.h"
#include "core/worker_pool.h"

namespace portal {

// The attached page target. The I/O thread queues its messages; its
// dispatcher thread hands them to subscribers in arrival order and then
// passes Page, DOM and Runtime events to its tracker thread, which applies
// them to the DOM mirror. It owns those two threads and the workers of the
// visibility checks. Any thread may read it; the session's owner ends it.
class BrowserTab : public std::enable_shared_from_this<BrowserTab> {
 public:
  BrowserTab(std::string targetId, std::string sessionId, DomTracker::CommandSender send);

  const std::string& targetId() const { return targetId_; }
  const std::string& sessionId() const { return sessionId_; }
  DomTracker& dom() { return dom_; }
  SubscriberList& subscribers() { return subscribers_; }

  // Queues a message from the browser, waiting while the queue is full.
  bool enqueue(ProtocolMessage message, const Context& session) { return messages_.push(std::move(message), session); }

  // Starts the dispatcher and tracker threads; they end with `session` or
  // at end(), and keep the tab alive until then.
  void start(const Context& session);
  // Ends the dispatcher, the tracker and the visibility workers, and waits
  // until they have. Not on one of those threads.
  void end();

  // Where the visibility checks of a lookup run side by side.
  WorkerPool& visibilityWorkers() { return visibilityWorkers_; }

  bool isWorker = false;

 private:
  void dispatch(const ProtocolMessage& message, const Context& session);

  std::string targetId_;
  std::string sessionId_;
  SubscriberList subscribers_;
  BoundedQueue<ProtocolMessage> messages_{1024};
  BoundedQueue<std::shared_ptr<const Event>> trackerQueue_{4096};
  DomTracker dom_;
  // A page seldom has more than a few matches; more than this many checks
  // of one lookup take turns.
  WorkerPool visibilityWorkers_{8};
  OwnedThread dispatcher_;
  OwnedThread tracker_;
};

}  // namespace portal
