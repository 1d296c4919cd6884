#include "browser/query.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "browser/json.h"
#include "browser/session.h"
#include "browser/tab.h"
#include "core/format.h"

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
      auto id = asInteger(item);
      if (!id) return r.fail("nodeIds[]", "64-bit integer");
      ids.push_back(*id);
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
      if (!value->is_bool()) return result.fail("value", "boolean");
      visible = value->get_bool();
      return;
    }
    std::string type;
    result.text("type", type);
    visible = Error::make(type == "undefined" ? "encountered an undefined value" : "encountered a null value");
  });
  if (error) return error;
  return visible;
}

// Sends the command `make` gives for every node whose outcome is still
// success, all at once, and makes each reply's error, or what `take` makes
// of its result, that node's outcome. The nodes are thus served side by
// side, each one's commands in their order.
template <class Make, class Take>
void sendForEach(const Context& run, std::vector<Error>& outcomes, Make&& make, Take&& take) {
  std::vector<std::size_t> sent;
  std::vector<CommandCall> calls;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i]) continue;
    sent.push_back(i);
    calls.push_back(make(i));
  }
  if (calls.empty()) return;
  std::vector<Result<json::value>> replies = sendCommands(run, calls);
  for (std::size_t k = 0; k < sent.size(); ++k) {
    outcomes[sent[k]] = replies[k].ok() ? take(sent[k], replies[k].value()) : replies[k].error();
  }
}

// callOnNode for every node whose outcome is still success, side by side;
// `read` gets the node's index with the reply.
void callOnNodes(const Context& run, const std::vector<std::int64_t>& nodeIds, std::vector<Error>& outcomes,
                 std::string_view functionDeclaration,
                 const std::function<Error(std::size_t index, const json::value& reply)>& read) {
  std::vector<std::string> objectIds(nodeIds.size());
  sendForEach(
      run, outcomes,
      [&](std::size_t i) {
        return CommandCall{"DOM.resolveNode", {{"nodeId", nodeIds[i]}}};
      },
      [&](std::size_t i, const json::value& reply) {
        const json::value* object = memberOf(reply, "object");
        if (!object) return Error::make("DOM.resolveNode returned no object");
        return readJson(*object, "DOM.resolveNode.object", [&](JsonReader& r) { r.text("objectId", objectIds[i]); });
      });
  sendForEach(
      run, outcomes,
      [&](std::size_t i) {
        json::object call;
        call["functionDeclaration"] = functionDeclaration;
        call["objectId"] = objectIds[i];
        call["silent"] = true;
        call["returnByValue"] = true;
        return CommandCall{"Runtime.callFunctionOn", std::move(call)};
      },
      [&](std::size_t i, const json::value& reply) {
        if (const json::value* details = memberOf(reply, "exceptionDetails")) return exceptionError(*details);
        return read(i, reply);
      });
  // Only a clean call releases the object; after a failure it is left to
  // the browser, which drops it with the page. Whether the browser agreed
  // changes nothing for us.
  std::vector<Error> released = outcomes;
  sendForEach(
      run, released,
      [&](std::size_t i) {
        return CommandCall{"Runtime.releaseObject", {{"objectId", objectIds[i]}}};
      },
      [](std::size_t, const json::value&) { return Error(); });
}

// The visibility test of every node, side by side: success (visible), "not
// visible", or what went wrong, in the nodes' order.
std::vector<Error> checkVisibility(const Context& run, const std::vector<std::int64_t>& nodeIds) {
  std::vector<Error> outcomes(nodeIds.size());
  sendForEach(
      run, outcomes,
      [&](std::size_t i) {
        return CommandCall{"DOM.getBoxModel", {{"nodeId", nodeIds[i]}}};
      },
      [](std::size_t, const json::value&) { return Error(); });
  for (Error& outcome : outcomes) {
    auto info = outcome.protocolInfo();
    if (info && info->code == kServerErrorCode && info->message == kNoBoxModelMessage) {
      outcome = Error::make("not visible");
    }
  }
  std::vector<char> visible(nodeIds.size(), 0);
  callOnNodes(run, nodeIds, outcomes, kVisibleScript, [&visible](std::size_t i, const json::value& reply) {
    Result<bool> answer = visibilityOf(reply);
    if (!answer.ok()) return answer.error();
    visible[i] = answer.value() ? 1 : 0;
    return Error();
  });
  for (std::size_t i = 0; i < nodeIds.size(); ++i) {
    if (!outcomes[i] && !visible[i]) outcomes[i] = Error::make("not visible");
  }
  return outcomes;
}

// How one attempt ended: nothing while it was not ready, else the lookup's
// outcome.
using AttemptOutcome = std::optional<Error>;
const AttemptOutcome kNotReady = std::nullopt;

AttemptOutcome attempt(const Context& run, BrowserTab& tab, const NodeQuery& query) {
  const DomTracker& dom = tab.dom();
  DomTracker::TopFrame top = dom.topFrame();
  if (!top.frame || top.contextId == 0) return kNotReady;
  const DomFrame& frame = *top.frame;
  // The frame's document must be in place; while it is being fetched, the
  // reads wait for it.
  bool hasDocument = false;
  if (!dom.readFetched(frame, run, [&] { hasDocument = frame.root != nullptr; }) || !hasDocument) return kNotReady;

  Result<std::vector<std::int64_t>> ids = query.search(run, query.selector);
  if (!ids.ok()) {
    auto info = ids.error().protocolInfo();
    return info && info->message == kBadSelectorMessage ? AttemptOutcome(ids.error()) : kNotReady;
  }
  if (static_cast<std::int64_t>(ids.value().size()) < query.minCount) return kNotReady;

  std::vector<DomNodePtr> nodes;
  nodes.reserve(ids.value().size());
  const bool read = dom.readFetched(frame, run, [&] {
    for (std::int64_t id : ids.value()) {
      auto found = frame.nodeTable.find(id);
      if (found == frame.nodeTable.end()) return;
      nodes.push_back(found->second);
    }
  });
  // The first id the mirror does not know yet ends the reading.
  if (!read || nodes.size() < ids.value().size()) return kNotReady;

  if (query.condition == NodeCondition::visible) {
    // The nodes are those of the ids, which the mirror keys them by.
    for (const Error& outcome : checkVisibility(run, ids.value())) {
      if (outcome) return kNotReady;
    }
  }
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

Error checkVisible(const Context& run, const DomNode& node) { return checkVisibility(run, {node.nodeId}).front(); }

Error callOnNode(const Context& run, const DomNode& node, std::string_view functionDeclaration) {
  std::vector<Error> outcome(1);
  callOnNodes(run, {node.nodeId}, outcome, functionDeclaration,
              [](std::size_t, const json::value&) { return Error(); });
  return outcome.front();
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
  if (*outcome) return std::move(*outcome);
  return true;
}

BrowserStep awaitVisible(std::string selector) {
  return [selector = std::move(selector)](const Context& run) {
    return runQuery(run, NodeQuery{.selector = selector, .condition = NodeCondition::visible});
  };
}

}  // namespace portal
