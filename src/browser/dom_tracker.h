#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/json/value.hpp>

#include "browser/dom_node.h"
#include "browser/events.h"
#include "core/context.h"
#include "core/error.h"

namespace portal {

// One frame of the tab as the browser reported it, with its document.
// `root`, `nodeTable` and `fetching` belong to the DomTracker's lock.
struct DomFrame {
  PageFrame frame;
  DomNodePtr root;
  std::unordered_map<std::int64_t, DomNodePtr> nodeTable;
  // A fetch of this frame's document is under way.
  bool fetching = false;
};

// The tab's mirror of its frames, execution contexts and DOM nodes, kept
// current from the tab's Page, DOM and Runtime events. Only the connection's
// I/O thread changes it (the track* handlers, refreshDocument and the
// document's arrival); any thread may read it through the readers below,
// which take the mirror's one lock. Node attributes and child lists are
// read under that lock too.
class DomTracker {
 public:
  // Sends DOM.getDocument for the tab and hands its reply, or its failure,
  // to `arrived`, then or later, on the I/O thread.
  using DocumentFetch = std::function<void(std::function<void(Result<boost::json::value>)> arrived)>;

  DomTracker(std::string topFrameId, DocumentFetch fetch);

  // Applies a Page, DOM or Runtime event by its domain; while a document
  // fetch is under way, keeps it and applies it after the document arrived,
  // in arrival order, as if the fetch had been waited for.
  void track(Event event);
  void trackPageEvent(const Event& event);
  void trackDomEvent(const Event& event);
  void trackRuntimeEvent(const Event& event);
  // Fetches the top frame's document afresh; until it arrives its node
  // table is empty and readers of the frame wait.
  void refreshDocument();

  std::string topFrameId() const;

  // The record and execution context id (0 for none) of the top frame.
  struct TopFrame {
    std::shared_ptr<DomFrame> frame;
    std::int64_t contextId = 0;
  };
  TopFrame topFrame() const;

  std::shared_ptr<DomFrame> frame(const std::string& frameId) const;
  std::int64_t contextId(const std::string& frameId) const;

  // Runs `read` under the mirror's lock.
  template <class Read>
  void read(Read&& read) const {
    std::lock_guard lock(mutex_);
    std::forward<Read>(read)();
  }
  // Runs `read` under the mirror's lock once `frame` has its document
  // fetched; false, without reading, when `ctx` ended first.
  template <class Read>
  bool readFetched(const DomFrame& frame, const Context& ctx, Read&& read) const {
    std::unique_lock lock(mutex_);
    if (!fetched_.wait(lock, ctx, [&frame] { return !frame.fetching; })) return false;
    std::forward<Read>(read)();
    return true;
  }

 private:
  void documentArrived(const std::shared_ptr<DomFrame>& frame, Result<boost::json::value> reply);

  mutable std::mutex mutex_;
  mutable Condition fetched_;
  std::unordered_map<std::string, std::shared_ptr<DomFrame>> frameTable_;
  std::string topFrameId_;
  std::unordered_map<std::string, std::int64_t> contextTable_;
  // The I/O thread's own: the events that came during a document fetch.
  std::deque<Event> backlog_;
  bool fetching_ = false;
  DocumentFetch fetch_;
};

}  // namespace portal
