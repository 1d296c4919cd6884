#include "browser/query.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "browser/json.h"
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

Result<std::vector<std::int64_t>> nodeIdsOf(const json::value& reply) {
  std::vector<std::int64_t> ids;
  Error error = readJson(reply, "DOM.getSearchResults", [&](JsonReader& r) {
    r.each("nodeIds", [&](const json::value& item) {
      if (auto id = asInteger(item)) {
        ids.push_back(*id);
      } else {
        r.fail("nodeIds[]", "64-bit integer");
      }
    });
  });
  if (error) return error;
  return ids;
}

// "exception %q (%d:%d)", with ": %s" and the exception's description when
// the details carry one.
Error exceptionError(const json::value& details) {
  std::string text;
  std::int64_t line = 0;
  std::int64_t column = 0;
  std::string description;
  bool described = false;
  Error error = readJson(details, "Runtime.callFunctionOn.exceptionDetails", [&](JsonReader& r) {
    r.text("text", text);
    r.integer("lineNumber", line, "64-bit integer");
    r.integer("columnNumber", column, "64-bit integer");
    JsonReader exception = r.member("exception");
    described = exception.find("description") != nullptr;
    exception.text("description", description);
  });
  if (error) return error;
  std::string message = "exception " + quote(text) + " (" + std::to_string(line) + ":" + std::to_string(column) + ")";
  if (described) message += ": " + description;
  return Error::make(std::move(message));
}

// The boolean the visibility script returned.
Result<bool> visibilityOf(const json::value& reply) {
  Result<bool> visible = false;
  Error error = readJson(reply, "Runtime.callFunctionOn", [&](JsonReader& r) {
    JsonReader result = r.member("result");
    if (const json::value* value = result.find("value")) {
      if (value->is_bool()) {
        visible = value->get_bool();
      } else {
        result.fail("value", "boolean");
      }
      return;
    }
    std::string type;
    result.text("type", type);
    visible = Error::make(type == "undefined" ? "encountered an undefined value" : "encountered a null value");
  });
  if (error) return error;
  return visible;
}

bool isBadSelector(const Error& err) {
  auto info = err.protocolInfo();
  return info && info->message == kBadSelectorMessage;
}

// Checks the nodes side by side on the tab's workers and waits for every
// answer. Success only when every node is visible.
bool allVisible(const Context& run, BrowserTab& tab, const std::vector<DomNodePtr>& nodes) {
  // Shared with the tasks, which may outlive this call once the run has
  // ended; room for every answer, so no task ever waits to deliver its one.
  auto answers = std::make_shared<BoundedQueue<Error>>(nodes.size());
  for (const DomNodePtr& node : nodes) {
    tab.visibilityWorkers().run([run, answers, node] {
      Error answer = checkVisible(run, *node);
      if (run.done()) answer = run.err();
      answers->push(std::move(answer), Context::background());
    });
  }
  bool visible = true;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // The workers end with the session, dropping tasks not yet begun.
    auto answer = answers->pop(run);
    if (!answer || *answer) visible = false;
    if (!answer) break;
  }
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

  if (query.condition == NodeCondition::visible && !allVisible(run, tab, nodes)) return kNotReady;
  if (query.onFound) return query.onFound(nodes);
  return Error();
}

}  // namespace

Result<std::vector<std::int64_t>> searchNodeIds(const Context& run, const std::string& selector) {
  json::value found;
  if (Error err = sendCommand(run, "DOM.performSearch", json::object{{"query", selector}}, &found)) return err;
  std::string searchId;
  std::int64_t resultCount = 0;
  Error unreadable = readJson(found, "DOM.performSearch", [&](JsonReader& r) {
    r.text("searchId", searchId);
    r.integer("resultCount", resultCount, "64-bit integer");
  });
  if (unreadable) return unreadable;

  Result<std::vector<std::int64_t>> ids = std::vector<std::int64_t>();
  if (resultCount >= 1) {
    json::value results;
    Error err = sendCommand(run, "DOM.getSearchResults",
                            json::object{{"searchId", searchId}, {"fromIndex", 0}, {"toIndex", resultCount}}, &results);
    ids = err ? Result<std::vector<std::int64_t>>(err) : nodeIdsOf(results);
  }
  // The browser keeps every search until told otherwise; whether it agreed
  // changes nothing for us.
  sendCommand(run, "DOM.discardSearchResults", json::object{{"searchId", searchId}});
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

  bool visible = false;
  Error err = callOnNode(run, node, kVisibleScript, [&visible](const json::value& reply) {
    Result<bool> answer = visibilityOf(reply);
    if (!answer.ok()) return answer.error();
    visible = answer.value();
    return Error();
  });
  if (err) return err;
  return visible ? Error() : Error::make("not visible");
}

Error callOnNode(const Context& run, const DomNode& node, std::string_view functionDeclaration,
                 const std::function<Error(const json::value& reply)>& read) {
  json::value resolved;
  if (Error err = sendCommand(run, "DOM.resolveNode", json::object{{"nodeId", node.nodeId}}, &resolved)) return err;
  const json::value* object = memberOf(resolved, "object");
  if (!object) return Error::make("DOM.resolveNode returned no object");
  std::string objectId;
  if (Error err = readJson(*object, "DOM.resolveNode.object", [&](JsonReader& r) { r.text("objectId", objectId); })) {
    return err;
  }

  json::object call;
  call["functionDeclaration"] = functionDeclaration;
  call["objectId"] = objectId;
  call["silent"] = true;
  call["returnByValue"] = true;
  json::value reply;
  if (Error err = sendCommand(run, "Runtime.callFunctionOn", call, &reply)) return err;
  if (const json::value* details = memberOf(reply, "exceptionDetails")) return exceptionError(*details);
  if (Error err = read(reply)) return err;

  // Only a clean call releases the object; after a failure it is left to
  // the browser, which drops it with the page.
  sendCommand(run, "Runtime.releaseObject", json::object{{"objectId", objectId}});
  return Error();
}

Error runQuery(const Context& run, const NodeQuery& query) {
  std::shared_ptr<BrowserTab> tab = tabOf(run);
  if (!tab) return Error::make("invalid target");
  for (;;) {
    if (AttemptOutcome outcome = attempt(run, *tab, query)) return *outcome;
    if (run.waitFor(query.pollInterval)) return run.err();
  }
}

Result<bool> isShown(const Context& run, const std::string& selector) {
  std::shared_ptr<BrowserTab> tab = tabOf(run);
  if (!tab) return Error::make("invalid target");
  AttemptOutcome outcome = attempt(run, *tab, NodeQuery{.selector = selector, .condition = NodeCondition::visible});
  if (!outcome) return false;
  Error failure = std::move(*outcome);
  if (failure) return failure;
  return true;
}

BrowserStep awaitVisible(std::string selector) {
  return [selector = std::move(selector)](const Context& run) {
    return runQuery(run, NodeQuery{.selector = selector, .condition = NodeCondition::visible});
  };
}

}  // namespace portal
