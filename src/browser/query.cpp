#include "browser/query.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "browser/session.h"
#include "browser/tab.h"
#include "core/format.h"
#include "core/sync.h"

namespace portal {

namespace json = boost::json;

namespace {

// Runs with the element as `this`. Layout alone decides: an element that
// takes up room counts even when it is transparent or visibility:hidden.
constexpr std::string_view kVisibleScript =
    "function visible() {\n"
    "    return Boolean(this.offsetWidth || this.offsetHeight || this.getClientRects().length);\n"
    "}\n";

// The browser's answer to a search it cannot parse; no later attempt can do
// better, so it ends the lookup.
constexpr std::string_view kBadSelectorMessage = "DOM Error while querying";
// DOM.getBoxModel's answer for a node without layout, e.g. display:none.
constexpr std::int64_t kServerErrorCode = -32000;
constexpr std::string_view kNoBoxModelMessage = "Could not compute box model.";

// A reply member; null counts as absent, as it does for the envelope.
const json::value* member(const json::value& object, std::string_view key) {
  const json::object* o = object.if_object();
  if (!o) return nullptr;
  const json::value* v = o->if_contains(json::string_view(key.data(), key.size()));
  return (v && !v->is_null()) ? v : nullptr;
}

Error cannotDecode(std::string_view where, std::string_view want) {
  return Error::make("cannot decode " + std::string(where) + ": expected " + std::string(want));
}

std::optional<std::int64_t> asInteger(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.get_uint64());
  }
  return std::nullopt;
}

// Absent members read as zero or empty, like any decoded record.
Result<std::int64_t> integerMember(const json::value& object, std::string_view key, std::string_view where) {
  const json::value* v = member(object, key);
  if (!v) return std::int64_t{0};
  if (auto n = asInteger(*v)) return *n;
  return cannotDecode(std::string(where) + "." + std::string(key), "64-bit integer");
}

Result<std::string> textMember(const json::value& object, std::string_view key, std::string_view where) {
  const json::value* v = member(object, key);
  if (!v) return std::string();
  if (!v->is_string()) return cannotDecode(std::string(where) + "." + std::string(key), "string");
  return std::string(v->get_string());
}

Result<std::vector<std::int64_t>> nodeIdsOf(const json::value& reply) {
  std::vector<std::int64_t> ids;
  const json::value* list = member(reply, "nodeIds");
  if (!list) return ids;
  if (!list->is_array()) return cannotDecode("DOM.getSearchResults.nodeIds", "array");
  for (const json::value& item : list->get_array()) {
    auto id = asInteger(item);
    if (!id) return cannotDecode("DOM.getSearchResults.nodeIds[]", "64-bit integer");
    ids.push_back(*id);
  }
  return ids;
}

// "exception %q (%d:%d)", with ": %s" and the exception's description when
// the details carry one.
Error exceptionError(const json::value& details) {
  const char* where = "Runtime.callFunctionOn.exceptionDetails";
  Result<std::string> text = textMember(details, "text", where);
  Result<std::int64_t> line = integerMember(details, "lineNumber", where);
  Result<std::int64_t> column = integerMember(details, "columnNumber", where);
  if (!text.ok()) return text.error();
  if (!line.ok()) return line.error();
  if (!column.ok()) return column.error();
  std::string message = "exception " + quote(text.value()) + " (" + std::to_string(line.value()) + ":" +
                        std::to_string(column.value()) + ")";
  if (const json::value* exception = member(details, "exception")) {
    if (const json::value* description = member(*exception, "description")) {
      if (!description->is_string()) return cannotDecode(std::string(where) + ".exception.description", "string");
      message += ": " + std::string(description->get_string());
    }
  }
  return Error::make(std::move(message));
}

// The boolean the visibility script returned.
Result<bool> visibilityOf(const json::value& reply) {
  if (const json::value* details = member(reply, "exceptionDetails")) return exceptionError(*details);
  json::value none;
  const json::value* result = member(reply, "result");
  if (!result) result = &none;
  const json::value* value = member(*result, "value");
  if (!value) {
    Result<std::string> type = textMember(*result, "type", "Runtime.callFunctionOn.result");
    if (!type.ok()) return type.error();
    return Error::make(type.value() == "undefined" ? "encountered an undefined value" : "encountered a null value");
  }
  if (!value->is_bool()) return cannotDecode("Runtime.callFunctionOn.result.value", "boolean");
  return value->get_bool();
}

bool isBadSelector(const Error& err) {
  auto info = err.protocolInfo();
  return info && info->message == kBadSelectorMessage;
}

// Checks every node at once, one task each, and waits for all answers.
// Success only when every node is visible.
bool allVisible(const Context& run, const std::vector<DomNodePtr>& nodes) {
  // Room for every answer, so no task ever waits to deliver its one answer.
  BoundedQueue<Error> answers(nodes.size());
  std::vector<std::jthread> tasks;
  tasks.reserve(nodes.size());
  for (const DomNodePtr& node : nodes) {
    tasks.emplace_back([&run, &answers, node] {
      Error answer = checkVisible(run, *node);
      if (run.done()) answer = run.err();
      answers.push(std::move(answer), Context::background());
    });
  }
  bool visible = true;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (*answers.pop(Context::background())) visible = false;
  }
  // Every task has answered and only has to return, so joining is short.
  return visible;
}

// How one attempt ended: nothing while it was not ready, else the lookup's
// outcome.
using AttemptOutcome = std::optional<Error>;
const AttemptOutcome kNotReady = std::nullopt;

AttemptOutcome attempt(const Context& run, BrowserTab& tab, const NodeQuery& query) {
  // The tracker's lock is released inside topFrame(), before the frame's is taken.
  DomTracker::TopFrame top = tab.dom().topFrame();
  if (!top.frame || top.contextId == 0) return kNotReady;
  {
    std::shared_lock lock(top.frame->lock);
    if (!top.frame->root) return kNotReady;
  }

  Result<std::vector<std::int64_t>> ids = query.search(run, query.selector);
  if (!ids.ok()) {
    if (isBadSelector(ids.error())) return ids.error();
    return kNotReady;
  }
  if (static_cast<std::int64_t>(ids.value().size()) < query.minCount) return kNotReady;

  std::vector<DomNodePtr> nodes;
  nodes.reserve(ids.value().size());
  {
    std::shared_lock lock(top.frame->lock);
    for (std::int64_t id : ids.value()) {
      // The tracker may not have applied the nodes that came ahead of the reply yet.
      auto found = top.frame->nodeTable.find(id);
      if (found == top.frame->nodeTable.end()) return kNotReady;
      nodes.push_back(found->second);
    }
  }

  if (query.condition == NodeCondition::visible && !allVisible(run, nodes)) return kNotReady;
  if (query.onFound) return query.onFound(nodes);
  return Error();
}

}  // namespace

Result<std::vector<std::int64_t>> searchNodeIds(const Context& run, const std::string& selector) {
  json::value found;
  if (Error err = sendCommand(run, "DOM.performSearch", json::object{{"query", selector}}, &found)) return err;
  Result<std::string> searchId = textMember(found, "searchId", "DOM.performSearch");
  Result<std::int64_t> resultCount = integerMember(found, "resultCount", "DOM.performSearch");
  if (!searchId.ok()) return searchId.error();
  if (!resultCount.ok()) return resultCount.error();

  Result<std::vector<std::int64_t>> ids = std::vector<std::int64_t>();
  if (resultCount.value() >= 1) {
    json::value results;
    Error err = sendCommand(
        run, "DOM.getSearchResults",
        json::object{{"searchId", searchId.value()}, {"fromIndex", 0}, {"toIndex", resultCount.value()}}, &results);
    ids = err ? Result<std::vector<std::int64_t>>(err) : nodeIdsOf(results);
  }
  // The browser keeps every search until told otherwise; whether it agreed
  // changes nothing for us.
  sendCommand(run, "DOM.discardSearchResults", json::object{{"searchId", searchId.value()}});
  return ids;
}

Error checkVisible(const Context& run, const DomNode& node) {
  if (Error err = sendCommand(run, "DOM.getBoxModel", json::object{{"nodeId", node.nodeId}}, nullptr)) {
    auto info = err.protocolInfo();
    if (info && info->code == kServerErrorCode && info->message == kNoBoxModelMessage) {
      return Error::make("not visible");
    }
    return err;
  }

  json::value resolved;
  if (Error err = sendCommand(run, "DOM.resolveNode", json::object{{"nodeId", node.nodeId}}, &resolved)) return err;
  const json::value* object = member(resolved, "object");
  if (!object) return Error::make("DOM.resolveNode returned no object");
  Result<std::string> objectId = textMember(*object, "objectId", "DOM.resolveNode.object");
  if (!objectId.ok()) return objectId.error();

  json::object call;
  call["functionDeclaration"] = kVisibleScript;
  call["objectId"] = objectId.value();
  call["silent"] = true;
  call["returnByValue"] = true;
  json::value reply;
  if (Error err = sendCommand(run, "Runtime.callFunctionOn", call, &reply)) return err;
  Result<bool> visible = visibilityOf(reply);
  if (!visible.ok()) return visible.error();

  // Only a clean call releases the object; after a failure it is left to
  // the browser, which drops it with the page.
  sendCommand(run, "Runtime.releaseObject", json::object{{"objectId", objectId.value()}});
  return visible.value() ? Error() : Error::make("not visible");
}

Error runQuery(const Context& run, const NodeQuery& query) {
  std::shared_ptr<BrowserTab> tab = tabOf(run);
  if (!tab) return Error::make("invalid target");
  for (;;) {
    if (AttemptOutcome outcome = attempt(run, *tab, query)) return *outcome;
    if (run.waitFor(query.pollInterval)) return run.err();
  }
}

BrowserStep awaitVisible(std::string selector) {
  return [selector = std::move(selector)](const Context& run) {
    return runQuery(run, NodeQuery{.selector = selector, .condition = NodeCondition::visible});
  };
}

}  // namespace portal
