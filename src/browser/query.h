#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_step.h"
#include "browser/dom_node.h"
#include "core/context.h"
#include "core/error.h"

namespace portal {

// Asks the browser to search the tab's current document for `selector` (a
// CSS selector or an XPath, sent unchanged) and returns the matching node
// ids in the browser's order, possibly none. The search is always discarded
// on the browser's side afterwards. Called from the thread running a step.
Result<std::vector<std::int64_t>> searchNodeIds(const Context& run, const std::string& selector);

// Success when the browser lays `node` out visibly: it has a box model and
// a non-zero offset size or at least one client rectangle. "not visible"
// when it merely is not; any other failure keeps its own text. Any thread.
Error checkVisible(const Context& run, const DomNode& node);

// Calls the script `functionDeclaration` with `node` as `this`; a thrown
// exception is an error of its own. The browser's handle on the node is
// released after a clean call. Any thread.
Error callOnNode(const Context& run, const DomNode& node, std::string_view functionDeclaration);

// What a lookup waits for once its matches are all in the DOM mirror.
enum class NodeCondition { present, visible };

// One element lookup, polled until it succeeds or fails for good. Built as a
// record whose defaults are the usual lookup, e.g.
//   NodeQuery{.selector = "#user", .condition = NodeCondition::visible, .onFound = act}
struct NodeQuery {
  // Acts on every match, in the search's order; its error ends the lookup.
  using Action = std::function<Error(const std::vector<DomNodePtr>& nodes)>;
  using Search = std::function<Result<std::vector<std::int64_t>>(const Context& run, const std::string& selector)>;

  std::string selector;
  // The least number of matches before the condition is tested.
  int minCount = 1;
  // The pause after an attempt that neither succeeded nor failed for good.
  std::chrono::milliseconds pollInterval{5};
  // How node ids are found; the document search is the only way there is.
  Search search = searchNodeIds;
  NodeCondition condition = NodeCondition::present;
  // Optional; called at most once, on the step's thread, with no lock held.
  Action onFound{};
};

// Runs `query` against the tab the run carries until every match is in the
// tab's DOM mirror and meets the condition, then calls onFound. It has no
// time limit: it ends with success, onFound's error, the browser's refusal
// of the selector ("DOM Error while querying"), the run context's error, or
// "invalid target" when the run carries no tab. The step's thread only.
Error runQuery(const Context& run, const NodeQuery& query);

// One attempt of a visibility lookup: whether `selector` matches elements
// that are all in the tab's DOM mirror and visible now. False also while
// the mirror has no document; an error only for a refused selector or a
// failed command. The step's thread only.
Result<bool> isShown(const Context& run, const std::string& selector);

// A step that waits until `selector` matches only visible elements.
BrowserStep awaitVisible(std::string selector);

}  // namespace portal
