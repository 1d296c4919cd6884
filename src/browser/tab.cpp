#include "browser/tab.h"

#include <utility>

#include "core/logger.h"

namespace portal {

BrowserTab::BrowserTab(std::string targetId, std::string sessionId, DomTracker::CommandSender send)
    : targetId_(std::move(targetId)), sessionId_(std::move(sessionId)), dom_(targetId_, std::move(send)) {}

void BrowserTab::start(const Context& session) {
  // Each thread holds the tab, so the tab never ends under a thread of its own.
  auto self = shared_from_this();
  dispatcher_ = OwnedThread(session, [self](const Context& running) {
    while (auto message = self->messages_.pop(running)) self->dispatch(*message, running);
  });
  tracker_ = OwnedThread(session, [self](const Context& running) {
    while (auto event = self->trackerQueue_.pop(running)) {
      const std::string_view domain = domainOf((*event)->method);
      if (domain == "Page") {
        self->dom_.trackPageEvent(**event);
      } else if (domain == "DOM") {
        self->dom_.trackDomEvent(**event);
      } else {
        self->dom_.trackRuntimeEvent(**event);
      }
    }
  });
}

void BrowserTab::end() {
  dispatcher_.end();
  tracker_.end();
  visibilityWorkers_.end();
}

void BrowserTab::dispatch(const ProtocolMessage& message, const Context& session) {
  if (message.id != 0) {
    subscribers_.deliver(Delivery{&message, nullptr});
    return;
  }
  if (!isKnownEvent(message.method)) return;
  auto decoded = decodeEventMessage(message.method, message.params, message.result);
  if (!decoded.ok()) {
    logError("could not unmarshal event: " + decoded.error().text());
    return;
  }
  auto event = std::make_shared<const Event>(std::move(decoded.value()));
  subscribers_.deliver(Delivery{nullptr, event.get()});
  const std::string_view domain = domainOf(event->method);
  if (domain == "DOM" || domain == "Page" || domain == "Runtime") trackerQueue_.push(event, session);
}

}  // namespace portal
