#pragma once

#include <string>

#include "browser/dom_tracker.h"
#include "browser/events.h"
#include "browser/subscribers.h"

namespace portal {

// The attached page target: its ids, its subscribers and its DOM mirror.
// Owned by the connection, whose I/O thread hands it the tab's events and
// alone changes its state; any thread may read the ids and the mirror.
class BrowserTab {
 public:
  BrowserTab(std::string targetId, std::string sessionId, DomTracker::DocumentFetch fetch);

  const std::string& targetId() const { return targetId_; }
  const std::string& sessionId() const { return sessionId_; }
  DomTracker& dom() { return dom_; }

  // The I/O thread only.
  SubscriberList& subscribers() { return subscribers_; }
  // Hands one event of the tab to the subscribers, then to the mirror when
  // it is a Page, DOM or Runtime event. The I/O thread only.
  void dispatch(Event event);

  // Set once by the attach, before anything else reads it.
  bool isWorker = false;

 private:
  std::string targetId_;
  std::string sessionId_;
  SubscriberList subscribers_;
  DomTracker dom_;
};

}  // namespace portal
