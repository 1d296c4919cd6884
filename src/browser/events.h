#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include "browser/dom_node.h"
#include "browser/protocol_message.h"
#include "core/error.h"

namespace portal {

// Typed records of the events this program reads, each described once: its
// protocol method and its members, which keep the protocol's names (the
// decoder reads them by those names, in the order given here). Absent
// members stay empty or zero. A new event is a record here and its place in
// EventRecord; the decoder follows, and every handler of its domain fails to
// compile until it says what the event means to it.

struct TargetInfo {
  std::string targetId;
  std::string type;
  std::string title;
  std::string url;
};
BOOST_DESCRIBE_STRUCT(TargetInfo, (), (targetId, type, title, url))

struct TargetCreated {
  static constexpr std::string_view kMethod = "Target.targetCreated";
  TargetInfo targetInfo;
};
BOOST_DESCRIBE_STRUCT(TargetCreated, (), (targetInfo))

struct TargetInfoChanged {
  static constexpr std::string_view kMethod = "Target.targetInfoChanged";
  TargetInfo targetInfo;
};
BOOST_DESCRIBE_STRUCT(TargetInfoChanged, (), (targetInfo))

struct DetachedFromTarget {
  static constexpr std::string_view kMethod = "Target.detachedFromTarget";
  std::string sessionId;
  std::string targetId;
};
BOOST_DESCRIBE_STRUCT(DetachedFromTarget, (), (sessionId, targetId))

struct TargetDestroyed {
  static constexpr std::string_view kMethod = "Target.targetDestroyed";
  std::string targetId;
};
BOOST_DESCRIBE_STRUCT(TargetDestroyed, (), (targetId))

// The tab's renderer died; the tab shows the browser's own error page.
struct TargetCrashed {
  static constexpr std::string_view kMethod = "Inspector.targetCrashed";
};
BOOST_DESCRIBE_STRUCT(TargetCrashed, (), ())

struct PageFrame {
  std::string id;
  std::string parentId;
  std::string loaderId;
  std::string name;
  std::string url;
  std::string securityOrigin;
  std::string mimeType;
  // Set when the frame shows the browser's error page for this address.
  std::string unreachableUrl;
};
BOOST_DESCRIBE_STRUCT(PageFrame, (), (id, parentId, loaderId, name, url, securityOrigin, mimeType, unreachableUrl))

struct FrameNavigated {
  static constexpr std::string_view kMethod = "Page.frameNavigated";
  PageFrame frame;
  std::string type;
};
BOOST_DESCRIBE_STRUCT(FrameNavigated, (), (frame, type))

struct FrameAttached {
  static constexpr std::string_view kMethod = "Page.frameAttached";
  std::string frameId;
  std::string parentFrameId;
};
BOOST_DESCRIBE_STRUCT(FrameAttached, (), (frameId, parentFrameId))

struct FrameDetached {
  static constexpr std::string_view kMethod = "Page.frameDetached";
  std::string frameId;
  std::string reason;
};
BOOST_DESCRIBE_STRUCT(FrameDetached, (), (frameId, reason))

struct FrameStartedLoading {
  static constexpr std::string_view kMethod = "Page.frameStartedLoading";
  std::string frameId;
};
BOOST_DESCRIBE_STRUCT(FrameStartedLoading, (), (frameId))

struct FrameStoppedLoading {
  static constexpr std::string_view kMethod = "Page.frameStoppedLoading";
  std::string frameId;
};
BOOST_DESCRIBE_STRUCT(FrameStoppedLoading, (), (frameId))

struct LifecycleEvent {
  static constexpr std::string_view kMethod = "Page.lifecycleEvent";
  std::string frameId;
  std::string loaderId;
  std::string name;
  double timestamp = 0;
};
BOOST_DESCRIBE_STRUCT(LifecycleEvent, (), (frameId, loaderId, name, timestamp))

struct LoadEventFired {
  static constexpr std::string_view kMethod = "Page.loadEventFired";
  double timestamp = 0;
};
BOOST_DESCRIBE_STRUCT(LoadEventFired, (), (timestamp))

struct NavigatedWithinDocument {
  static constexpr std::string_view kMethod = "Page.navigatedWithinDocument";
  std::string frameId;
  std::string url;
};
BOOST_DESCRIBE_STRUCT(NavigatedWithinDocument, (), (frameId, url))

struct NetworkRequest {
  std::string url;
  std::string method;
};
BOOST_DESCRIBE_STRUCT(NetworkRequest, (), (url, method))

struct RequestWillBeSent {
  static constexpr std::string_view kMethod = "Network.requestWillBeSent";
  std::string requestId;
  std::string loaderId;
  std::string frameId;
  std::string type;
  NetworkRequest request;
};
BOOST_DESCRIBE_STRUCT(RequestWillBeSent, (), (requestId, loaderId, frameId, type, request))

// The whole response has arrived; its body can be asked for now.
struct LoadingFinished {
  static constexpr std::string_view kMethod = "Network.loadingFinished";
  std::string requestId;
};
BOOST_DESCRIBE_STRUCT(LoadingFinished, (), (requestId))

struct LoadingFailed {
  static constexpr std::string_view kMethod = "Network.loadingFailed";
  std::string requestId;
  std::string errorText;
  std::string type;
  bool canceled = false;
};
BOOST_DESCRIBE_STRUCT(LoadingFailed, (), (requestId, errorText, type, canceled))

struct ExecutionContextDescription {
  std::int64_t id = 0;
  std::string origin;
  std::string name;
  // Kept as the browser sent it; the mirror reads its frame id itself.
  boost::json::value auxData;
};
BOOST_DESCRIBE_STRUCT(ExecutionContextDescription, (), (id, origin, name, auxData))

struct ExecutionContextCreated {
  static constexpr std::string_view kMethod = "Runtime.executionContextCreated";
  ExecutionContextDescription context;
};
BOOST_DESCRIBE_STRUCT(ExecutionContextCreated, (), (context))

struct ExecutionContextDestroyed {
  static constexpr std::string_view kMethod = "Runtime.executionContextDestroyed";
  std::int64_t executionContextId = 0;
};
BOOST_DESCRIBE_STRUCT(ExecutionContextDestroyed, (), (executionContextId))

struct ExecutionContextsCleared {
  static constexpr std::string_view kMethod = "Runtime.executionContextsCleared";
};
BOOST_DESCRIBE_STRUCT(ExecutionContextsCleared, (), ())

struct DocumentUpdated {
  static constexpr std::string_view kMethod = "DOM.documentUpdated";
};
BOOST_DESCRIBE_STRUCT(DocumentUpdated, (), ())

struct SetChildNodes {
  static constexpr std::string_view kMethod = "DOM.setChildNodes";
  std::int64_t parentId = 0;
  std::vector<DomNodePtr> nodes;
};
BOOST_DESCRIBE_STRUCT(SetChildNodes, (), (parentId, nodes))

struct ChildNodeInserted {
  static constexpr std::string_view kMethod = "DOM.childNodeInserted";
  std::int64_t parentNodeId = 0;
  std::int64_t previousNodeId = 0;
  DomNodePtr node;
};
BOOST_DESCRIBE_STRUCT(ChildNodeInserted, (), (parentNodeId, previousNodeId, node))

struct ChildNodeRemoved {
  static constexpr std::string_view kMethod = "DOM.childNodeRemoved";
  std::int64_t parentNodeId = 0;
  std::int64_t nodeId = 0;
};
BOOST_DESCRIBE_STRUCT(ChildNodeRemoved, (), (parentNodeId, nodeId))

struct ShadowRootPushed {
  static constexpr std::string_view kMethod = "DOM.shadowRootPushed";
  std::int64_t hostId = 0;
  DomNodePtr root;
};
BOOST_DESCRIBE_STRUCT(ShadowRootPushed, (), (hostId, root))

struct ShadowRootPopped {
  static constexpr std::string_view kMethod = "DOM.shadowRootPopped";
  std::int64_t hostId = 0;
  std::int64_t rootId = 0;
};
BOOST_DESCRIBE_STRUCT(ShadowRootPopped, (), (hostId, rootId))

struct PseudoElementAdded {
  static constexpr std::string_view kMethod = "DOM.pseudoElementAdded";
  std::int64_t parentId = 0;
  DomNodePtr pseudoElement;
};
BOOST_DESCRIBE_STRUCT(PseudoElementAdded, (), (parentId, pseudoElement))

struct PseudoElementRemoved {
  static constexpr std::string_view kMethod = "DOM.pseudoElementRemoved";
  std::int64_t parentId = 0;
  std::int64_t pseudoElementId = 0;
};
BOOST_DESCRIBE_STRUCT(PseudoElementRemoved, (), (parentId, pseudoElementId))

struct AttributeModified {
  static constexpr std::string_view kMethod = "DOM.attributeModified";
  std::int64_t nodeId = 0;
  std::string name;
  std::string value;
};
BOOST_DESCRIBE_STRUCT(AttributeModified, (), (nodeId, name, value))

struct AttributeRemoved {
  static constexpr std::string_view kMethod = "DOM.attributeRemoved";
  std::int64_t nodeId = 0;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(AttributeRemoved, (), (nodeId, name))

struct ChildNodeCountUpdated {
  static constexpr std::string_view kMethod = "DOM.childNodeCountUpdated";
  std::int64_t nodeId = 0;
  std::int64_t childNodeCount = 0;
};
BOOST_DESCRIBE_STRUCT(ChildNodeCountUpdated, (), (nodeId, childNodeCount))

struct DistributedNodesUpdated {
  static constexpr std::string_view kMethod = "DOM.distributedNodesUpdated";
  std::int64_t insertionPointId = 0;
  std::vector<BackendNode> distributedNodes;
};
BOOST_DESCRIBE_STRUCT(DistributedNodesUpdated, (), (insertionPointId, distributedNodes))

struct CharacterDataModified {
  static constexpr std::string_view kMethod = "DOM.characterDataModified";
  std::int64_t nodeId = 0;
  std::string characterData;
};
BOOST_DESCRIBE_STRUCT(CharacterDataModified, (), (nodeId, characterData))

struct InlineStyleInvalidated {
  static constexpr std::string_view kMethod = "DOM.inlineStyleInvalidated";
  std::vector<std::int64_t> nodeIds;
};
BOOST_DESCRIBE_STRUCT(InlineStyleInvalidated, (), (nodeIds))

// An event of the protocol that this program does not read; its params stay raw.
struct OtherEvent {
  boost::json::value params;
};

using EventRecord =
    std::variant<OtherEvent, TargetCreated, TargetInfoChanged, DetachedFromTarget, TargetDestroyed, TargetCrashed,
                 FrameNavigated, FrameAttached, FrameDetached, FrameStartedLoading, FrameStoppedLoading, LifecycleEvent,
                 LoadEventFired, NavigatedWithinDocument, RequestWillBeSent, LoadingFinished, LoadingFailed,
                 ExecutionContextCreated, ExecutionContextDestroyed, ExecutionContextsCleared, DocumentUpdated,
                 SetChildNodes, ChildNodeInserted, ChildNodeRemoved, ShadowRootPushed, ShadowRootPopped,
                 PseudoElementAdded, PseudoElementRemoved, AttributeModified, AttributeRemoved, ChildNodeCountUpdated,
                 DistributedNodesUpdated, CharacterDataModified, InlineStyleInvalidated>;

// The text of a method before its first dot: "DOM" for "DOM.setChildNodes".
constexpr std::string_view domainOf(std::string_view method) { return method.substr(0, method.find('.')); }

// A domain's name as a template argument: visitEventOf<"DOM">(...).
template <std::size_t N>
struct DomainName {
  // NOLINTNEXTLINE(google-explicit-constructor,hicpp-explicit-conversions): written as a plain literal
  constexpr DomainName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
  char text[N];
};

// A decoded event: its method name and its record.
struct Event {
  std::string method;
  EventRecord record;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&record);
  }
};

// One handler out of several lambdas, one per record kind.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// True for every event name the protocol defines.
bool isKnownEvent(std::string_view method);

// Decodes an event's params into the record its method selects. Errors:
// "unknown command or event %q" for a method the protocol does not define,
// or the decoder's text when a member has the wrong kind.
Result<Event> decodeEvent(const std::string& method, const boost::json::value& params);

// Decodes the event a message carries: its params, or its result when it
// has no params ("msg missing params or result" when it has neither). A
// DOM.setChildNodes event gets the node list read with the message, whose
// error comes after those of the members before it.
Result<Event> decodeEventMessage(ProtocolMessage message);

// Decodes a DOM.Node object with its subtree.
Result<DomNodePtr> decodeNode(const boost::json::value& value);

// Whether a handler of `Domain` is handed records of this kind: those of
// the domain, and the events without a record of their own.
template <DomainName Domain, class Record>
constexpr bool reachesHandlerOf() {
  if constexpr (std::is_same_v<Record, OtherEvent>) {
    return true;
  } else {
    return domainOf(Record::kMethod) == Domain.view();
  }
}

// Hands the record of an event of `domain` to the overload of `handle` that
// takes it, and returns true; false for a record of another domain. Every
// record kind of the domain needs an overload, so a kind added to
// EventRecord does not compile until each handler of its domain says what
// it means. Events without a record of their own reach the OtherEvent
// overload, whatever their domain; the event's method tells them apart.
template <DomainName Domain, class Handler>
bool visitEventOf(const Event& event, Handler&& handle) {
  return std::visit(
      [&](const auto& record) {
        if constexpr (reachesHandlerOf<Domain, std::decay_t<decltype(record)>>()) {
          handle(record);
          return true;
        } else {
          return false;
        }
      },
      event.record);
}

}  // namespace portal
