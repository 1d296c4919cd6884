#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <boost/json/value.hpp>

#include "browser/dom_node.h"
#include "browser/events.h"
#include "core/error.h"

namespace portal {

// One frame of the tab as the browser reported it, with its document.
// `root`, `nodeTable` and the child lists of its nodes change under `lock`.
struct DomFrame {
  PageFrame frame;
  DomNodePtr root;
  std::unordered_map<std::int64_t, DomNodePtr> nodeTable;
  mutable std::shared_mutex lock;
};

// The tab's mirror of its frames, execution contexts and DOM nodes, kept
// current from the tab's Page, DOM and Runtime events. The tab's tracker
// thread alone calls the track* handlers; any thread may read.
class DomTracker {
 public:
  // Sends one command to the tab and waits for its reply.
  using CommandSender =
      std::function<Error(const std::string& method, const boost::json::value& params, boost::json::value* result)>;

  DomTracker(std::string topFrameId, CommandSender send);

  void trackPageEvent(const Event& event);
  void trackDomEvent(const Event& event);
  void trackRuntimeEvent(const Event& event);
  // Fetches the top frame's document afresh.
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

 private:
  mutable std::shared_mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<DomFrame>> frameTable_;
  std::string topFrameId_;
  std::unordered_map<std::string, std::int64_t> contextTable_;
  CommandSender send_;
};

}  // namespace portal
