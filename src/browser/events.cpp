#include "browser/events.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>

#include <boost/json.hpp>

#include "core/format.h"

namespace portal {

namespace json = boost::json;

namespace {

constexpr std::string_view kEventNames[] = {
#include "browser/event_names.inc"
};

// Reads the members of one JSON object into a record, remembering the first
// member of the wrong kind. Absent and null members leave the target as it is.
class MemberReader {
 public:
  MemberReader(const json::value& value, std::string where, Error& firstError)
      : where_(std::move(where)), error_(firstError) {
    if (value.is_object()) {
      object_ = &value.get_object();
    } else if (!value.is_null()) {
      fail("", "object");
    }
  }

  void text(std::string_view key, std::string& out) {
    if (const json::value* v = find(key)) {
      if (v->is_string()) {
        out = v->get_string();
      } else {
        fail(key, "string");
      }
    }
  }
  void integer(std::string_view key, std::int64_t& out) {
    if (const json::value* v = find(key)) {
      if (v->is_int64()) {
        out = v->get_int64();
      } else if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
        out = static_cast<std::int64_t>(v->get_uint64());
      } else {
        fail(key, "integer");
      }
    }
  }
  void number(std::string_view key, double& out) {
    if (const json::value* v = find(key)) {
      if (v->is_number()) {
        out = v->to_number<double>();
      } else {
        fail(key, "number");
      }
    }
  }
  void boolean(std::string_view key, bool& out) {
    if (const json::value* v = find(key)) {
      if (v->is_bool()) {
        out = v->get_bool();
      } else {
        fail(key, "boolean");
      }
    }
  }
  void raw(std::string_view key, json::value& out) {
    if (const json::value* v = find(key)) out = *v;
  }
  void node(std::string_view key, DomNodePtr& out) {
    if (const json::value* v = find(key)) {
      auto decoded = decodeNode(*v);
      if (decoded.ok()) {
        out = std::move(decoded.value());
      } else if (!error_) {
        error_ = decoded.error();
      }
    }
  }
  void nodes(std::string_view key, std::vector<DomNodePtr>& out) {
    each(key, [&](const json::value& item) {
      auto decoded = decodeNode(item);
      if (decoded.ok()) {
        out.push_back(std::move(decoded.value()));
      } else if (!error_) {
        error_ = decoded.error();
      }
    });
  }
  void texts(std::string_view key, std::vector<std::string>& out) {
    each(key, [&](const json::value& item) {
      if (item.is_string()) {
        out.emplace_back(item.get_string());
      } else if (!item.is_null()) {
        fail(key, "list of strings");
      } else {
        out.emplace_back();
      }
    });
  }
  void integers(std::string_view key, std::vector<std::int64_t>& out) {
    each(key, [&](const json::value& item) {
      if (item.is_int64()) {
        out.push_back(item.get_int64());
      } else {
        fail(key, "list of integers");
      }
    });
  }
  void backendNode(std::string_view key, std::optional<BackendNode>& out) {
    if (const json::value* v = find(key)) out = readBackendNode(*v, key);
  }
  void backendNodes(std::string_view key, std::vector<BackendNode>& out) {
    each(key, [&](const json::value& item) { out.push_back(readBackendNode(item, key)); });
  }
  template <class F>
  void object(std::string_view key, F&& readMembers) {
    if (const json::value* v = find(key)) {
      MemberReader inner(*v, where_ + "." + std::string(key), error_);
      readMembers(inner);
    }
  }

 private:
  const json::value* find(std::string_view key) const {
    if (!object_) return nullptr;
    const json::value* v = object_->if_contains(json::string_view(key.data(), key.size()));
    return (v && !v->is_null()) ? v : nullptr;
  }
  template <class F>
  void each(std::string_view key, F&& visit) {
    if (const json::value* v = find(key)) {
      if (!v->is_array()) {
        fail(key, "array");
        return;
      }
      for (const auto& item : v->get_array()) visit(item);
    }
  }
  BackendNode readBackendNode(const json::value& v, std::string_view key) {
    BackendNode out;
    MemberReader inner(v, where_ + "." + std::string(key), error_);
    inner.integer("nodeType", out.nodeType);
    inner.text("nodeName", out.nodeName);
    inner.integer("backendNodeId", out.backendNodeId);
    return out;
  }
  void fail(std::string_view key, std::string_view want) {
    if (error_) return;
    std::string at = where_;
    if (!key.empty()) at += "." + std::string(key);
    error_ = Error::make("cannot decode " + at + ": expected " + std::string(want));
  }

  std::string where_;
  Error& error_;
  const json::object* object_ = nullptr;
};

void readTargetInfo(MemberReader& r, TargetInfo& info) {
  r.object("targetInfo", [&](MemberReader& t) {
    t.text("targetId", info.targetId);
    t.text("type", info.type);
    t.text("title", info.title);
    t.text("url", info.url);
  });
}

using Decoder = std::function<EventRecord(MemberReader&)>;

template <class T>
EventRecord make(T value) {
  return EventRecord(std::in_place_type<T>, std::move(value));
}

const std::unordered_map<std::string_view, Decoder>& decoders() {
  static const std::unordered_map<std::string_view, Decoder> table = {
      {"Target.targetCreated",
       [](MemberReader& r) {
         TargetCreated e;
         readTargetInfo(r, e.targetInfo);
         return make(e);
       }},
      {"Target.targetInfoChanged",
       [](MemberReader& r) {
         TargetInfoChanged e;
         readTargetInfo(r, e.targetInfo);
         return make(e);
       }},
      {"Target.detachedFromTarget",
       [](MemberReader& r) {
         DetachedFromTarget e;
         r.text("sessionId", e.sessionId);
         r.text("targetId", e.targetId);
         return make(e);
       }},
      {"Page.frameNavigated",
       [](MemberReader& r) {
         FrameNavigated e;
         r.object("frame", [&](MemberReader& f) {
           f.text("id", e.frame.id);
           f.text("parentId", e.frame.parentId);
           f.text("loaderId", e.frame.loaderId);
           f.text("name", e.frame.name);
           f.text("url", e.frame.url);
           f.text("securityOrigin", e.frame.securityOrigin);
           f.text("mimeType", e.frame.mimeType);
         });
         r.text("type", e.type);
         return make(e);
       }},
      {"Page.frameAttached",
       [](MemberReader& r) {
         FrameAttached e;
         r.text("frameId", e.frameId);
         r.text("parentFrameId", e.parentFrameId);
         return make(e);
       }},
      {"Page.frameDetached",
       [](MemberReader& r) {
         FrameDetached e;
         r.text("frameId", e.frameId);
         r.text("reason", e.reason);
         return make(e);
       }},
      {"Page.frameStartedLoading",
       [](MemberReader& r) {
         FrameStartedLoading e;
         r.text("frameId", e.frameId);
         return make(e);
       }},
      {"Page.frameStoppedLoading",
       [](MemberReader& r) {
         FrameStoppedLoading e;
         r.text("frameId", e.frameId);
         return make(e);
       }},
      {"Page.lifecycleEvent",
       [](MemberReader& r) {
         LifecycleEvent e;
         r.text("frameId", e.frameId);
         r.text("loaderId", e.loaderId);
         r.text("name", e.name);
         r.number("timestamp", e.timestamp);
         return make(e);
       }},
      {"Page.loadEventFired",
       [](MemberReader& r) {
         LoadEventFired e;
         r.number("timestamp", e.timestamp);
         return make(e);
       }},
      {"Page.navigatedWithinDocument",
       [](MemberReader& r) {
         NavigatedWithinDocument e;
         r.text("frameId", e.frameId);
         r.text("url", e.url);
         return make(e);
       }},
      {"Network.requestWillBeSent",
       [](MemberReader& r) {
         RequestWillBeSent e;
         r.text("requestId", e.requestId);
         r.text("loaderId", e.loaderId);
         r.text("frameId", e.frameId);
         r.text("type", e.type);
         return make(e);
       }},
      {"Network.loadingFailed",
       [](MemberReader& r) {
         LoadingFailed e;
         r.text("requestId", e.requestId);
         r.text("errorText", e.errorText);
         r.text("type", e.type);
         r.boolean("canceled", e.canceled);
         return make(e);
       }},
      {"Runtime.executionContextCreated",
       [](MemberReader& r) {
         ExecutionContextCreated e;
         r.object("context", [&](MemberReader& c) {
           c.integer("id", e.id);
           c.text("origin", e.origin);
           c.text("name", e.name);
           c.raw("auxData", e.auxData);
         });
         return make(e);
       }},
      {"Runtime.executionContextDestroyed",
       [](MemberReader& r) {
         ExecutionContextDestroyed e;
         r.integer("executionContextId", e.executionContextId);
         return make(e);
       }},
      {"Runtime.executionContextsCleared", [](MemberReader&) { return make(ExecutionContextsCleared{}); }},
      {"DOM.documentUpdated", [](MemberReader&) { return make(DocumentUpdated{}); }},
      {"DOM.setChildNodes",
       [](MemberReader& r) {
         SetChildNodes e;
         r.integer("parentId", e.parentId);
         r.nodes("nodes", e.nodes);
         return make(e);
       }},
      {"DOM.childNodeInserted",
       [](MemberReader& r) {
         ChildNodeInserted e;
         r.integer("parentNodeId", e.parentNodeId);
         r.integer("previousNodeId", e.previousNodeId);
         r.node("node", e.node);
         return make(e);
       }},
      {"DOM.childNodeRemoved",
       [](MemberReader& r) {
         ChildNodeRemoved e;
         r.integer("parentNodeId", e.parentNodeId);
         r.integer("nodeId", e.nodeId);
         return make(e);
       }},
      {"DOM.shadowRootPushed",
       [](MemberReader& r) {
         ShadowRootPushed e;
         r.integer("hostId", e.hostId);
         r.node("root", e.root);
         return make(e);
       }},
      {"DOM.shadowRootPopped",
       [](MemberReader& r) {
         ShadowRootPopped e;
         r.integer("hostId", e.hostId);
         r.integer("rootId", e.rootId);
         return make(e);
       }},
      {"DOM.pseudoElementAdded",
       [](MemberReader& r) {
         PseudoElementAdded e;
         r.integer("parentId", e.parentId);
         r.node("pseudoElement", e.pseudoElement);
         return make(e);
       }},
      {"DOM.pseudoElementRemoved",
       [](MemberReader& r) {
         PseudoElementRemoved e;
         r.integer("parentId", e.parentId);
         r.integer("pseudoElementId", e.pseudoElementId);
         return make(e);
       }},
      {"DOM.attributeModified",
       [](MemberReader& r) {
         AttributeModified e;
         r.integer("nodeId", e.nodeId);
         r.text("name", e.name);
         r.text("value", e.value);
         return make(e);
       }},
      {"DOM.attributeRemoved",
       [](MemberReader& r) {
         AttributeRemoved e;
         r.integer("nodeId", e.nodeId);
         r.text("name", e.name);
         return make(e);
       }},
      {"DOM.childNodeCountUpdated",
       [](MemberReader& r) {
         ChildNodeCountUpdated e;
         r.integer("nodeId", e.nodeId);
         r.integer("childNodeCount", e.childNodeCount);
         return make(e);
       }},
      {"DOM.distributedNodesUpdated",
       [](MemberReader& r) {
         DistributedNodesUpdated e;
         r.integer("insertionPointId", e.insertionPointId);
         r.backendNodes("distributedNodes", e.distributedNodes);
         return make(e);
       }},
      {"DOM.characterDataModified",
       [](MemberReader& r) {
         CharacterDataModified e;
         r.integer("nodeId", e.nodeId);
         r.text("characterData", e.characterData);
         return make(e);
       }},
      {"DOM.inlineStyleInvalidated",
       [](MemberReader& r) {
         InlineStyleInvalidated e;
         r.integers("nodeIds", e.nodeIds);
         return make(e);
       }},
  };
  return table;
}

}  // namespace

bool isKnownEvent(std::string_view method) {
  return std::binary_search(std::begin(kEventNames), std::end(kEventNames), method);
}

Result<Event> decodeEvent(const std::string& method, const json::value& params) {
  if (!isKnownEvent(method)) return Error::make("unknown command or event " + quote(method));
  Error error;
  Event event{method, OtherEvent{}};
  auto found = decoders().find(method);
  if (found == decoders().end()) {
    if (!params.is_object() && !params.is_null()) return Error::make("cannot decode " + method + ": expected object");
    event.record = OtherEvent{params};
    return event;
  }
  MemberReader reader(params, method, error);
  event.record = found->second(reader);
  if (error) return error;
  return event;
}

Result<Event> decodeEventMessage(const std::string& method, const json::value& params, const json::value& result) {
  if (!isKnownEvent(method)) return Error::make("unknown command or event " + quote(method));
  if (params.is_null() && result.is_null()) return Error::make("msg missing params or result");
  return decodeEvent(method, params.is_null() ? result : params);
}

Result<DomNodePtr> decodeNode(const json::value& value) {
  Error error;
  auto node = std::make_shared<DomNode>();
  MemberReader r(value, "DOM.Node", error);
  r.integer("nodeId", node->nodeId);
  r.integer("parentId", node->parentId);
  r.integer("backendNodeId", node->backendNodeId);
  r.integer("nodeType", node->nodeType);
  r.text("nodeName", node->nodeName);
  r.text("localName", node->localName);
  r.text("nodeValue", node->nodeValue);
  r.integer("childNodeCount", node->childNodeCount);
  r.nodes("children", node->children);
  r.texts("attributes", node->attributes);
  r.text("documentURL", node->documentURL);
  r.text("baseURL", node->baseURL);
  r.text("publicId", node->publicId);
  r.text("systemId", node->systemId);
  r.text("internalSubset", node->internalSubset);
  r.text("xmlVersion", node->xmlVersion);
  r.text("name", node->name);
  r.text("value", node->value);
  r.text("pseudoType", node->pseudoType);
  r.text("pseudoIdentifier", node->pseudoIdentifier);
  r.text("shadowRootType", node->shadowRootType);
  r.text("frameId", node->frameId);
  r.node("contentDocument", node->contentDocument);
  r.nodes("shadowRoots", node->shadowRoots);
  r.node("templateContent", node->templateContent);
  r.nodes("pseudoElements", node->pseudoElements);
  r.backendNodes("distributedNodes", node->distributedNodes);
  r.boolean("isSVG", node->isSVG);
  r.text("compatibilityMode", node->compatibilityMode);
  r.backendNode("assignedSlot", node->assignedSlot);
  if (error) return error;
  return node;
}

}  // namespace portal
