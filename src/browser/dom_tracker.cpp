#include "browser/dom_tracker.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

#include <boost/json.hpp>

#include "browser/json.h"
#include "core/format.h"
#include "core/logger.h"

namespace portal {

namespace json = boost::json;

namespace {

// Page events that change nothing the mirror keeps.
constexpr std::string_view kQuietPageEvents[] = {
    "Page.domContentEventFired",
    "Page.loadEventFired",
    "Page.lifecycleEvent",
    "Page.navigatedWithinDocument",
    "Page.frameRequestedNavigation",
    "Page.frameResized",
    "Page.documentOpened",
    "Page.windowOpen",
    "Page.javascriptDialogOpening",
    "Page.javascriptDialogClosed",
    "Page.fileChooserOpened",
    "Page.interstitialShown",
    "Page.interstitialHidden",
    "Page.screencastFrame",
    "Page.screencastVisibilityChanged",
    "Page.compilationCacheProduced",
    "Page.backForwardCacheNotUsed",
    // Current browsers announce every navigation and frame removal with
    // these as well (and a javascript: link schedules one); they change nothing the mirror keeps.
    "Page.frameStartedNavigating",
    "Page.frameSubtreeWillBeDetached",
    "Page.frameScheduledNavigation",
    "Page.frameClearedScheduledNavigation",
};

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view kindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "number";
    case json::kind::string: return "string";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
  }
  return "value";
}

// Reads the frame id out of an execution context's auxData. Any member whose
// name is "frameId" in any letter case counts; like a decoder that assigns
// members in turn, the last of several wins. Empty when there is none.
Result<std::string> frameIdOfAuxData(const json::value& auxData) {
  if (!auxData.is_object()) {
    return Error::make("cannot decode " + std::string(kindName(auxData)) + " as an object");
  }
  std::string frameId;
  for (const auto& member : auxData.get_object()) {
    if (!equalIgnoringCase(member.key(), "frameId")) continue;
    const json::value& v = member.value();
    if (v.is_null()) continue;
    if (!v.is_string()) {
      return Error::make("cannot decode " + std::string(kindName(v)) + " as the string member " + quote(member.key()));
    }
    frameId = v.get_string();
  }
  return frameId;
}

// The document node of a DOM.getDocument reply.
Result<DomNodePtr> documentRootOf(const json::value& reply) {
  const json::value* root = memberOf(reply, "root");
  if (!root) return Error::make("DOM.getDocument reply has no root");
  return decodeNode(*root);
}

void setAttribute(std::vector<std::string>& attributes, const std::string& name, const std::string& value) {
  for (std::size_t i = 0; i + 1 < attributes.size(); i += 2) {
    if (attributes[i] == name) {
      attributes[i + 1] = value;
      return;
    }
  }
  attributes.push_back(name);
  attributes.push_back(value);
}

// Enters `node` and everything below it into the frame's node table.
void registerSubtree(const DomNodePtr& node, DomFrame& frame) {
  frame.nodeTable[node->nodeId] = node;
  for (const auto& child : node->children) registerSubtree(child, frame);
  if (node->rare.empty()) return;
  const RareNodeMembers& rare = *node->rare;
  for (const auto& shadowRoot : rare.shadowRoots) registerSubtree(shadowRoot, frame);
  for (const auto& pseudoElement : rare.pseudoElements) registerSubtree(pseudoElement, frame);
  if (rare.contentDocument) registerSubtree(rare.contentDocument, frame);
  if (rare.templateContent) registerSubtree(rare.templateContent, frame);
}

// Applies `change` to the node `targetId` of `frame`; nodes the mirror does
// not know are ignored. Returns the node changed, or null. Under the lock.
template <class Change>
DomNodePtr editNode(DomFrame& frame, std::int64_t targetId, Change&& change) {
  auto found = frame.nodeTable.find(targetId);
  if (found == frame.nodeTable.end()) return nullptr;
  DomNodePtr target = found->second;
  change(*target);
  return target;
}

// A change that gives the node new descendants, which then enter the node table.
template <class Change>
void addToNode(DomFrame& frame, std::int64_t targetId, Change&& change) {
  if (DomNodePtr target = editNode(frame, targetId, change)) registerSubtree(target, frame);
}

// Takes the node `nodeId` out of one of its parent's lists (children, shadow
// roots or pseudo-elements; `list` gives it, or null when the parent has
// none) and out of the node table; its descendants stay in the table until
// the next refresh.
template <class List>
void removeFromNode(DomFrame& frame, std::int64_t parentId, List&& list, std::int64_t nodeId) {
  editNode(frame, parentId, [&](DomNode& n) {
    if (std::vector<DomNodePtr>* from = list(n)) {
      if (auto found = std::ranges::find(*from, nodeId, &DomNode::nodeId); found != from->end()) from->erase(found);
    }
    frame.nodeTable.erase(nodeId);
  });
}

std::vector<DomNodePtr>* childrenOf(DomNode& n) { return &n.children; }
std::vector<DomNodePtr>* shadowRootsOf(DomNode& n) { return n.rare.empty() ? nullptr : &n.rare.make().shadowRoots; }
std::vector<DomNodePtr>* pseudoElementsOf(DomNode& n) {
  return n.rare.empty() ? nullptr : &n.rare.make().pseudoElements;
}

void removeAttribute(std::vector<std::string>& attributes, const std::string& name) {
  for (auto at = attributes.begin(); at != attributes.end();) {
    const auto pairEnd = attributes.end() - at < 2 ? attributes.end() : at + 2;
    at = *at == name ? attributes.erase(at, pairEnd) : pairEnd;
  }
}

}  // namespace

DomTracker::DomTracker(std::string topFrameId, DocumentFetch fetch)
    : topFrameId_(std::move(topFrameId)), fetch_(std::move(fetch)) {}

void DomTracker::track(Event event) {
  if (fetching_) {
    backlog_.push_back(std::move(event));
    return;
  }
  const std::string_view domain = domainOf(event.method);
  if (domain == "Page") {
    trackPageEvent(event);
  } else if (domain == "DOM") {
    trackDomEvent(event);
  } else {
    trackRuntimeEvent(event);
  }
}

void DomTracker::trackPageEvent(const Event& event) {
  // Makes sure the frame has a record, without touching one it has.
  auto knowFrame = [this](const std::string& frameId) {
    std::lock_guard lock(mutex_);
    if (!frameTable_.contains(frameId)) {
      auto bare = std::make_shared<DomFrame>();
      bare->frame.id = frameId;
      frameTable_.emplace(frameId, std::move(bare));
    }
  };
  const Overloaded handle{
      [this](const FrameNavigated& e) {
        // A navigated frame starts over: its old document is of no use any more.
        auto record = std::make_shared<DomFrame>();
        record->frame = e.frame;
        std::lock_guard lock(mutex_);
        frameTable_[e.frame.id] = std::move(record);
        if (e.frame.parentId.empty()) topFrameId_ = e.frame.id;
      },
      [&](const FrameAttached& e) { knowFrame(e.frameId); },
      [&](const FrameDetached& e) { knowFrame(e.frameId); },
      [&](const FrameStartedLoading& e) { knowFrame(e.frameId); },
      [&](const FrameStoppedLoading& e) { knowFrame(e.frameId); },
      // Read by navigation; nothing the mirror keeps depends on them.
      [](const LifecycleEvent&) {},
      [](const LoadEventFired&) {},
      [](const NavigatedWithinDocument&) {},
      [&](const OtherEvent&) {
        if (std::ranges::count(kQuietPageEvents, event.method) == 0) logError("unhandled page event " + event.method);
      },
  };
  if (!visitEventOf<"Page">(event, handle)) logError("unhandled page event " + event.method);
}

void DomTracker::trackRuntimeEvent(const Event& event) {
  const Overloaded handle{
      [this](const ExecutionContextCreated& e) {
        const json::value& auxData = e.context.auxData;
        if (auxData.is_null()) return;
        auto frameId = frameIdOfAuxData(auxData);
        if (!frameId.ok()) {
          logError("could not decode executionContextCreated auxData " + quote(toJson(auxData)) + ": " +
                   frameId.error().text());
          return;
        }
        if (frameId.value().empty()) return;
        std::lock_guard lock(mutex_);
        contextTable_[frameId.value()] = e.context.id;
      },
      [this](const ExecutionContextDestroyed& e) {
        std::lock_guard lock(mutex_);
        std::erase_if(contextTable_, [&](const auto& entry) { return entry.second == e.executionContextId; });
      },
      [this](const ExecutionContextsCleared&) {
        std::lock_guard lock(mutex_);
        contextTable_.clear();
      },
      // The mirror keeps execution contexts only.
      [](const OtherEvent&) {},
  };
  visitEventOf<"Runtime">(event, handle);
}

void DomTracker::trackDomEvent(const Event& event) {
  if (event.as<DocumentUpdated>()) return refreshDocument();
  std::shared_ptr<DomFrame> top = topFrame().frame;
  if (!top) return;
  DomFrame& frame = *top;

  const Overloaded handle{
      [](const DocumentUpdated&) {},  // refreshed above, before the frame is needed
      [&](const SetChildNodes& e) { addToNode(frame, e.parentId, [&](DomNode& n) { n.children = e.nodes; }); },
      [&](const ChildNodeInserted& e) {
        if (!e.node) return;
        addToNode(frame, e.parentNodeId, [&](DomNode& n) {
          auto previous = std::find_if(n.children.begin(), n.children.end(), [&](const DomNodePtr& c) {
            return e.previousNodeId != 0 && c->nodeId == e.previousNodeId;
          });
          auto at = previous == n.children.end() ? n.children.begin() : previous + 1;
          n.children.insert(at, e.node);
        });
      },
      [&](const ChildNodeRemoved& e) { removeFromNode(frame, e.parentNodeId, childrenOf, e.nodeId); },
      [&](const ShadowRootPushed& e) {
        if (!e.root) return;
        addToNode(frame, e.hostId, [&](DomNode& n) { n.rare.make().shadowRoots.push_back(e.root); });
      },
      [&](const ShadowRootPopped& e) { removeFromNode(frame, e.hostId, shadowRootsOf, e.rootId); },
      [&](const PseudoElementAdded& e) {
        if (!e.pseudoElement) return;
        addToNode(frame, e.parentId, [&](DomNode& n) { n.rare.make().pseudoElements.push_back(e.pseudoElement); });
      },
      [&](const PseudoElementRemoved& e) { removeFromNode(frame, e.parentId, pseudoElementsOf, e.pseudoElementId); },
      [&](const AttributeModified& e) {
        editNode(frame, e.nodeId, [&](DomNode& n) { setAttribute(n.attributes, e.name, e.value); });
      },
      [&](const AttributeRemoved& e) {
        editNode(frame, e.nodeId, [&](DomNode& n) { removeAttribute(n.attributes, e.name); });
      },
      [&](const ChildNodeCountUpdated& e) {
        editNode(frame, e.nodeId, [&](DomNode& n) { n.childNodeCount = e.childNodeCount; });
      },
      [&](const DistributedNodesUpdated& e) {
        editNode(frame, e.insertionPointId, [&](DomNode& n) {
          // An empty list on a node without one changes nothing.
          if (!e.distributedNodes.empty() || !n.rare.empty()) n.rare.make().distributedNodes = e.distributedNodes;
        });
      },
      // Nothing the mirror keeps depends on these.
      [](const CharacterDataModified&) {},
      [](const InlineStyleInvalidated&) {},
      [&](const OtherEvent&) {
        // Current browsers send the scrollable flag for any page that scrolls.
        if (event.method != "DOM.scrollableFlagUpdated") logError("unhandled node event " + event.method);
      },
  };
  std::lock_guard lock(mutex_);
  if (!visitEventOf<"DOM">(event, handle)) logError("unhandled node event " + event.method);
}

void DomTracker::refreshDocument() {
  std::shared_ptr<DomFrame> frame = topFrame().frame;
  if (!frame) {
    logError("received DOM.documentUpdated when there's no top-level frame");
    return;
  }
  // Lookups must not see the old document's nodes while the new one is on
  // its way: readers of the frame wait until it arrives, and the events
  // that come meanwhile are applied after it.
  {
    std::lock_guard lock(mutex_);
    frame->nodeTable = {};
    frame->fetching = true;
  }
  fetching_ = true;
  fetch_([this, frame](Result<json::value> reply) { documentArrived(frame, std::move(reply)); });
}

void DomTracker::documentArrived(const std::shared_ptr<DomFrame>& frame, Result<json::value> reply) {
  Result<DomNodePtr> root = reply.ok() ? documentRootOf(reply.value()) : Result<DomNodePtr>(reply.error());
  {
    std::lock_guard lock(mutex_);
    frame->root = root.ok() ? root.value() : nullptr;
    if (root.ok()) registerSubtree(frame->root, *frame);
    frame->fetching = false;
    fetched_.notifyAll();
  }
  // A cancelled session is the end of the run, not trouble worth a line.
  if (!root.ok() && !root.error().isCanceled()) {
    logError("could not retrieve document root for " + frame->frame.id + ": " + root.error().text());
  }
  fetching_ = false;
  while (!fetching_ && !backlog_.empty()) {
    Event next = std::move(backlog_.front());
    backlog_.pop_front();
    track(std::move(next));
  }
}

std::string DomTracker::topFrameId() const {
  std::lock_guard lock(mutex_);
  return topFrameId_;
}

DomTracker::TopFrame DomTracker::topFrame() const {
  std::lock_guard lock(mutex_);
  TopFrame top;
  if (auto found = frameTable_.find(topFrameId_); found != frameTable_.end()) top.frame = found->second;
  if (auto found = contextTable_.find(topFrameId_); found != contextTable_.end()) top.contextId = found->second;
  return top;
}

std::shared_ptr<DomFrame> DomTracker::frame(const std::string& frameId) const {
  std::lock_guard lock(mutex_);
  auto found = frameTable_.find(frameId);
  return found == frameTable_.end() ? nullptr : found->second;
}

std::int64_t DomTracker::contextId(const std::string& frameId) const {
  std::lock_guard lock(mutex_);
  auto found = contextTable_.find(frameId);
  return found == contextTable_.end() ? 0 : found->second;
}

}  // namespace portal
