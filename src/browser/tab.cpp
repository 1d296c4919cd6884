#include "browser/tab.h"

#include <thread>

#include "core/logger.h"

namespace portal {

BrowserTab::BrowserTab(std::string targetId, std::string sessionId, DomTracker::CommandSender send)
    : targetId_(std::move(targetId)), sessionId_(std::move(sessionId)), dom_(targetId_, std::move(send)) {}

void BrowserTab::start(const std::shared_ptr<BrowserTab>& tab, const Context& session) {
  std::thread([tab, session] {
    while (auto message = tab->messages_.pop(session)) tab->dispatch(*message, session);
  }).detach();
  std::thread([tab, session] {
    while (auto event = tab->trackerQueue_.pop(session)) {
      const std::string_view domain = domainOf((*event)->method);
      if (domain == "Page") {
        tab->dom_.trackPageEvent(**event);
      } else if (domain == "DOM") {
        tab->dom_.trackDomEvent(**event);
      } else {
        tab->dom_.trackRuntimeEvent(**event);
      }
    }
  }).detach();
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
