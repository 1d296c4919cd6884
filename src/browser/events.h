#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "browser/dom_node.h"
#include "core/error.h"

namespace portal {

// Typed records of the events this program reads. Members keep the
// protocol's names; absent members stay empty or zero.

struct TargetInfo {
  std::string targetId;
  std::string type;
  std::string title;
  std::string url;
};
struct TargetCreated {
  TargetInfo targetInfo;
};
struct TargetInfoChanged {
  TargetInfo targetInfo;
};
struct DetachedFromTarget {
  std::string sessionId;
  std::string targetId;
};

struct PageFrame {
  std::string id;
  std::string parentId;
  std::string loaderId;
  std::string name;
  std::string url;
  std::string securityOrigin;
  std::string mimeType;
};
struct FrameNavigated {
  PageFrame frame;
  std::string type;
};
struct FrameAttached {
  std::string frameId;
  std::string parentFrameId;
};
struct FrameDetached {
  std::string frameId;
  std::string reason;
};
struct FrameStartedLoading {
  std::string frameId;
};
struct FrameStoppedLoading {
  std::string frameId;
};
struct LifecycleEvent {
  std::string frameId;
  std::string loaderId;
  std::string name;
  double timestamp = 0;
};
struct LoadEventFired {
  double timestamp = 0;
};
struct NavigatedWithinDocument {
  std::string frameId;
  std::string url;
};

struct RequestWillBeSent {
  std::string requestId;
  std::string loaderId;
  std::string frameId;
  std::string type;
};
struct LoadingFailed {
  std::string requestId;
  std::string errorText;
  std::string type;
  bool canceled = false;
};

struct ExecutionContextCreated {
  std::int64_t id = 0;
  std::string origin;
  std::string name;
  // Kept as the browser sent it; the mirror reads its frame id itself.
  boost::json::value auxData;
};
struct ExecutionContextDestroyed {
  std::int64_t executionContextId = 0;
};
struct ExecutionContextsCleared {};

struct DocumentUpdated {};
struct SetChildNodes {
  std::int64_t parentId = 0;
  std::vector<DomNodePtr> nodes;
};
struct ChildNodeInserted {
  std::int64_t parentNodeId = 0;
  std::int64_t previousNodeId = 0;
  DomNodePtr node;
};
struct ChildNodeRemoved {
  std::int64_t parentNodeId = 0;
  std::int64_t nodeId = 0;
};
struct ShadowRootPushed {
  std::int64_t hostId = 0;
  DomNodePtr root;
};
struct ShadowRootPopped {
  std::int64_t hostId = 0;
  std::int64_t rootId = 0;
};
struct PseudoElementAdded {
  std::int64_t parentId = 0;
  DomNodePtr pseudoElement;
};
struct PseudoElementRemoved {
  std::int64_t parentId = 0;
  std::int64_t pseudoElementId = 0;
};
struct AttributeModified {
  std::int64_t nodeId = 0;
  std::string name;
  std::string value;
};
struct AttributeRemoved {
  std::int64_t nodeId = 0;
  std::string name;
};
struct ChildNodeCountUpdated {
  std::int64_t nodeId = 0;
  std::int64_t childNodeCount = 0;
};
struct DistributedNodesUpdated {
  std::int64_t insertionPointId = 0;
  std::vector<BackendNode> distributedNodes;
};
struct CharacterDataModified {
  std::int64_t nodeId = 0;
  std::string characterData;
};
struct InlineStyleInvalidated {
  std::vector<std::int64_t> nodeIds;
};

// An event of the protocol that this program does not read; its params stay raw.
struct OtherEvent {
  boost::json::value params;
};

using EventRecord =
    std::variant<OtherEvent, TargetCreated, TargetInfoChanged, DetachedFromTarget, FrameNavigated, FrameAttached,
                 FrameDetached, FrameStartedLoading, FrameStoppedLoading, LifecycleEvent, LoadEventFired,
                 NavigatedWithinDocument, RequestWillBeSent, LoadingFailed, ExecutionContextCreated,
                 ExecutionContextDestroyed, ExecutionContextsCleared, DocumentUpdated, SetChildNodes, ChildNodeInserted,
                 ChildNodeRemoved, ShadowRootPushed, ShadowRootPopped, PseudoElementAdded, PseudoElementRemoved,
                 AttributeModified, AttributeRemoved, ChildNodeCountUpdated, DistributedNodesUpdated,
                 CharacterDataModified, InlineStyleInvalidated>;

// A decoded event: its method name and its record.
struct Event {
  std::string method;
  EventRecord record;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&record);
  }
};

// True for every event name the protocol defines.
bool isKnownEvent(std::string_view method);

// Decodes an event's params into the record its method selects. Errors:
// "unknown command or event %q" for a method the protocol does not define,
// or the decoder's text when a member has the wrong kind.
Result<Event> decodeEvent(const std::string& method, const boost::json::value& params);

// Decodes the event a message carries: its params, or its result when it
// has no params ("msg missing params or result" when it has neither).
Result<Event> decodeEventMessage(const std::string& method, const boost::json::value& params,
                                 const boost::json::value& result);

// Decodes a DOM.Node object with its subtree.
Result<DomNodePtr> decodeNode(const boost::json::value& value);

}  // namespace portal
