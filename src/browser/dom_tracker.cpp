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

bool isQuietPageEvent(std::string_view method) {
  return std::find(std::begin(kQuietPageEvents), std::end(kQuietPageEvents), method) != std::end(kQuietPageEvents);
}

// The frame id of the four frame events that only make sure a record exists.
const std::string* frameIdOfFrameEvent(const Event& event) {
  if (auto e = event.as<FrameAttached>()) return &e->frameId;
  if (auto e = event.as<FrameDetached>()) return &e->frameId;
  if (auto e = event.as<FrameStartedLoading>()) return &e->frameId;
  if (auto e = event.as<FrameStoppedLoading>()) return &e->frameId;
  return nullptr;
}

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
  const json::value* root = reply.is_object() ? reply.get_object().if_contains("root") : nullptr;
  if (!root || root->is_null()) return Error::make("DOM.getDocument reply has no root");
  return decodeNode(*root);
}

// Removes the first node with `nodeId` from `list`, if any.
void removeFirst(std::vector<DomNodePtr>& list, std::int64_t nodeId) {
  auto found = std::find_if(list.begin(), list.end(), [&](const DomNodePtr& n) { return n->nodeId == nodeId; });
  if (found != list.end()) list.erase(found);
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

void removeAttribute(std::vector<std::string>& attributes, const std::string& name) {
  std::vector<std::string> kept;
  kept.reserve(attributes.size());
  for (std::size_t i = 0; i < attributes.size(); i += 2) {
    if (attributes[i] == name) continue;
    kept.push_back(std::move(attributes[i]));
    if (i + 1 < attributes.size()) kept.push_back(std::move(attributes[i + 1]));
  }
  attributes = std::move(kept);
}

}  // namespace

DomTracker::DomTracker(std::string topFrameId, CommandSender send)
    : topFrameId_(std::move(topFrameId)), send_(std::move(send)) {}

void DomTracker::trackPageEvent(const Event& event) {
  if (auto navigated = event.as<FrameNavigated>()) {
    // A navigated frame starts over: its old document is of no use any more.
    auto record = std::make_shared<DomFrame>();
    record->frame = navigated->frame;
    std::unique_lock lock(lock_);
    frameTable_[navigated->frame.id] = std::move(record);
    if (navigated->frame.parentId.empty()) topFrameId_ = navigated->frame.id;
    return;
  }
  if (const std::string* frameId = frameIdOfFrameEvent(event)) {
    std::unique_lock lock(lock_);
    if (!frameTable_.contains(*frameId)) {
      auto bare = std::make_shared<DomFrame>();
      bare->frame.id = *frameId;
      frameTable_.emplace(*frameId, std::move(bare));
    }
    return;
  }
  if (isQuietPageEvent(event.method)) return;
  logError("unhandled page event " + event.method);
}

void DomTracker::trackRuntimeEvent(const Event& event) {
  if (auto created = event.as<ExecutionContextCreated>()) {
    if (created->auxData.is_null()) return;
    auto frameId = frameIdOfAuxData(created->auxData);
    if (!frameId.ok()) {
      logError("could not decode executionContextCreated auxData " + quote(toJson(created->auxData)) + ": " +
               frameId.error().text());
      return;
    }
    if (frameId.value().empty()) return;
    std::unique_lock lock(lock_);
    contextTable_[frameId.value()] = created->id;
  } else if (auto destroyed = event.as<ExecutionContextDestroyed>()) {
    std::unique_lock lock(lock_);
    std::erase_if(contextTable_, [&](const auto& entry) { return entry.second == destroyed->executionContextId; });
  } else if (event.as<ExecutionContextsCleared>()) {
    std::unique_lock lock(lock_);
    contextTable_.clear();
  }
}

void DomTracker::trackDomEvent(const Event& event) {
  if (event.as<DocumentUpdated>()) {
    refreshDocument();
    return;
  }
  std::shared_ptr<DomFrame> frame = topFrame().frame;
  if (!frame) return;

  // Applies `change` to the event's target node, holding the frame lock for
  // the whole change and the node's own lock only while its members change;
  // with `enter`, the node's subtree then enters the node table. Nodes the
  // mirror does not know are ignored. Only this thread changes the node
  // table, so the target can be looked up before the frame lock is taken.
  auto apply = [&](std::int64_t targetId, bool enter, auto&& change) {
    auto found = frame->nodeTable.find(targetId);
    if (found == frame->nodeTable.end()) return;
    DomNodePtr target = found->second;
    std::unique_lock frameLock(frame->lock);
    {
      std::unique_lock nodeLock(target->lock);
      change(*target);
    }
    if (enter) registerSubtree(target, *frame);
  };

  if (auto e = event.as<SetChildNodes>()) {
    apply(e->parentId, true, [&](DomNode& n) { n.children = e->nodes; });
  } else if (auto e = event.as<ChildNodeInserted>()) {
    if (!e->node) return;
    apply(e->parentNodeId, true, [&](DomNode& n) {
      auto previous = std::find_if(n.children.begin(), n.children.end(), [&](const DomNodePtr& c) {
        return e->previousNodeId != 0 && c->nodeId == e->previousNodeId;
      });
      auto at = previous == n.children.end() ? n.children.begin() : previous + 1;
      n.children.insert(at, e->node);
    });
  } else if (auto e = event.as<ChildNodeRemoved>()) {
    // The removed node's descendants stay in the table until the next refresh.
    apply(e->parentNodeId, false, [&](DomNode& n) {
      removeFirst(n.children, e->nodeId);
      frame->nodeTable.erase(e->nodeId);
    });
  } else if (auto e = event.as<ShadowRootPushed>()) {
    if (!e->root) return;
    apply(e->hostId, true, [&](DomNode& n) { n.shadowRoots.push_back(e->root); });
  } else if (auto e = event.as<ShadowRootPopped>()) {
    apply(e->hostId, false, [&](DomNode& n) {
      removeFirst(n.shadowRoots, e->rootId);
      frame->nodeTable.erase(e->rootId);
    });
  } else if (auto e = event.as<PseudoElementAdded>()) {
    if (!e->pseudoElement) return;
    apply(e->parentId, true, [&](DomNode& n) { n.pseudoElements.push_back(e->pseudoElement); });
  } else if (auto e = event.as<PseudoElementRemoved>()) {
    apply(e->parentId, false, [&](DomNode& n) {
      removeFirst(n.pseudoElements, e->pseudoElementId);
      frame->nodeTable.erase(e->pseudoElementId);
    });
  } else if (auto e = event.as<AttributeModified>()) {
    apply(e->nodeId, false, [&](DomNode& n) { setAttribute(n.attributes, e->name, e->value); });
  } else if (auto e = event.as<AttributeRemoved>()) {
    apply(e->nodeId, false, [&](DomNode& n) { removeAttribute(n.attributes, e->name); });
  } else if (auto e = event.as<ChildNodeCountUpdated>()) {
    apply(e->nodeId, false, [&](DomNode& n) { n.childNodeCount = e->childNodeCount; });
  } else if (auto e = event.as<DistributedNodesUpdated>()) {
    apply(e->insertionPointId, false, [&](DomNode& n) { n.distributedNodes = e->distributedNodes; });
  } else if (event.as<CharacterDataModified>() || event.as<InlineStyleInvalidated>() ||
             event.method == "DOM.scrollableFlagUpdated") {
    // Known, but nothing the mirror keeps depends on them; current browsers
    // send the scrollable flag for any page that scrolls.
  } else {
    logError("unhandled node event " + event.method);
  }
}

void DomTracker::refreshDocument() {
  std::shared_ptr<DomFrame> frame = topFrame().frame;
  if (!frame) {
    logError("received DOM.documentUpdated when there's no top-level frame");
    return;
  }
  // Lookups must not see the old document's nodes while the new one is on
  // its way, so the frame stays locked for the whole round trip. The reply
  // comes through the tab's dispatcher thread, not through this one.
  std::unique_lock frameLock(frame->lock);
  frame->nodeTable = {};

  json::value reply;
  Error error = send_("DOM.getDocument", json::object{}, &reply);
  DomNodePtr root;
  if (!error) {
    auto decoded = documentRootOf(reply);
    if (decoded.ok()) {
      root = std::move(decoded.value());
    } else {
      error = decoded.error();
    }
  }
  frame->root = root;
  if (error) {
    // A cancelled session is the end of the run, not trouble worth a line.
    if (!error.isCanceled()) logError("could not retrieve document root for " + frame->frame.id + ": " + error.text());
    return;
  }
  registerSubtree(root, *frame);
}

void DomTracker::registerSubtree(const DomNodePtr& node, DomFrame& frame) {
  std::shared_lock nodeLock(node->lock);
  frame.nodeTable[node->nodeId] = node;
  for (const auto& child : node->children) registerSubtree(child, frame);
  for (const auto& shadowRoot : node->shadowRoots) registerSubtree(shadowRoot, frame);
  for (const auto& pseudoElement : node->pseudoElements) registerSubtree(pseudoElement, frame);
  if (node->contentDocument) registerSubtree(node->contentDocument, frame);
  if (node->templateContent) registerSubtree(node->templateContent, frame);
}

std::string DomTracker::topFrameId() const {
  std::shared_lock lock(lock_);
  return topFrameId_;
}

DomTracker::TopFrame DomTracker::topFrame() const {
  std::shared_lock lock(lock_);
  TopFrame top;
  if (auto found = frameTable_.find(topFrameId_); found != frameTable_.end()) top.frame = found->second;
  if (auto found = contextTable_.find(topFrameId_); found != contextTable_.end()) top.contextId = found->second;
  return top;
}

std::shared_ptr<DomFrame> DomTracker::frame(const std::string& frameId) const {
  std::shared_lock lock(lock_);
  auto found = frameTable_.find(frameId);
  return found == frameTable_.end() ? nullptr : found->second;
}

std::int64_t DomTracker::contextId(const std::string& frameId) const {
  std::shared_lock lock(lock_);
  auto found = contextTable_.find(frameId);
  return found == contextTable_.end() ? 0 : found->second;
}

}  // namespace portal
