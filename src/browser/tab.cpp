/*
 * Builds a tab around its DOM mirror and routes the tab's events.
 */
#include "browser/tab.h"

#include <utility>

namespace portal {

BrowserTab::BrowserTab(std::string targetId, std::string sessionId, DomTracker::DocumentFetch fetch)
    : targetId_(std::move(targetId)), sessionId_(std::move(sessionId)), dom_(targetId_, std::move(fetch)) {}

void BrowserTab::dispatch(Event event) {
  subscribers_.deliver(event);
  const std::string_view domain = domainOf(event.method);
  // The move comes last because subscribers are handed a pointer to this same event.
  if (domain == "DOM" || domain == "Page" || domain == "Runtime") dom_.track(std::move(event));
}

}  // namespace portal
