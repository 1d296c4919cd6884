// The I/O thread's work for one large DOM.setChildNodes message, as a
// big page sends it when a subtree is expanded: decoding the envelope,
// decoding the event into nodes, and applying it to the DOM mirror.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/json.hpp>

#include "browser/dom_tracker.h"
#include "browser/events.h"
#include "browser/json.h"
#include "browser/protocol_message.h"

namespace portal {
namespace {

namespace json = boost::json;

// Ties the two halves of the setup together: emptyDocumentFetch() gives BODY this id and
// setChildNodesMessage() names it as the parent, so the rows land on a node the mirror already
// holds. It must stay below 100, where the row ids begin.
constexpr std::int64_t kBodyId = 4;

// `attributes` is flat, names and values alternating. Each node says parentId 0, nested ones too;
// its place shows only in the nesting.
json::object element(std::int64_t id, const std::string& name, json::array attributes, json::array children) {
  std::string local = name;
  // The cast to unsigned char matters because tolower() is undefined for negative values.
  for (char& c : local) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // childNodeCount is read here, before `children` is moved from below.
  json::object node{{"nodeId", id},
                    {"parentId", 0},
                    {"backendNodeId", id + 1000000},
                    {"nodeType", 1},
                    {"nodeName", name},
                    {"localName", local},
                    {"nodeValue", ""},
                    {"childNodeCount", static_cast<std::int64_t>(children.size())},
                    {"attributes", std::move(attributes)}};
  // A leaf has no "children" key at all, only a childNodeCount of 0.
  if (!children.empty()) node["children"] = std::move(children);
  return node;
}

json::object text(std::int64_t id, const std::string& value) {
  return {{"nodeId", id},      {"parentId", 0},       {"backendNodeId", id + 1000000},
          {"nodeType", 3},     {"nodeName", "#text"}, {"localName", ""},
          {"nodeValue", value}};
}

struct SetChildNodesMessage {
  std::string text;
  std::int64_t nodeCount = 0;
};

// A setChildNodes event for BODY with about `nodeCount` nodes: rows of a
// list, each an LI holding a link and its text, as a long table of contents
// has.
SetChildNodesMessage setChildNodesMessage(std::int64_t nodeCount) {
  json::array rows;
  std::int64_t id = 100;
  // Only whole rows of three are made: 1000 asked for gives 333 rows and 999 nodes, with ids 100
  // to 1098. Fewer than 3 gives no rows.
  for (std::int64_t made = 0; made + 3 <= nodeCount; made += 3) {
    std::int64_t row = id++;
    std::int64_t link = id++;
    std::int64_t label = id++;
    json::object a = element(link, "A", {"href", "/item/" + std::to_string(row), "class", "entry"},
                             json::array{text(label, "Entry number " + std::to_string(row))});
    rows.push_back(element(row, "LI", {"id", "row-" + std::to_string(row)}, json::array{std::move(a)}));
  }
  // Counted before `rows` is moved into the message.
  const auto made = static_cast<std::int64_t>(rows.size()) * 3;
  json::object message{{"method", "DOM.setChildNodes"},
                       {"sessionId", "S1"},
                       {"params", {{"parentId", kBodyId}, {"nodes", std::move(rows)}}}};
  return {toJson(message), made};
}

// A failed decode becomes an OtherEvent instead of an error, so a broken setup event shows only
// when the benchmark checks for the mirror's root.
Event decoded(const std::string& method, const json::value& params) {
  auto event = decodeEvent(method, params);
  return event.ok() ? std::move(event).value() : Event{method, OtherEvent{}};
}

// A mirror whose top frame holds a document with an empty BODY.
void loadEmptyDocument(DomTracker& tracker) {
  tracker.trackPageEvent(
      decoded("Page.frameNavigated",
              {{"frame", {{"id", "T1"}, {"loaderId", "L1"}, {"url", "http://192.0.2.1/"}}}, {"type", "Navigation"}}));
  tracker.trackDomEvent(decoded("DOM.documentUpdated", json::object{}));
}

// Answers the mirror's document fetch at once.
DomTracker::DocumentFetch emptyDocumentFetch() {
  // Calls `arrived` before returning, so the document needs no waiting for.
  return [](const std::function<void(Result<json::value>)>& arrived) {
    json::object document = element(
        1, "#document", {},
        json::array{element(2, "HTML", {}, json::array{element(3, "HEAD", {}, {}), element(kBodyId, "BODY", {}, {})})});
    // element() writes type 1 for everything; 9 is the DOM's document node.
    document["nodeType"] = 9;
    arrived(json::value(json::object{{"root", std::move(document)}}));
  };
}

// The message and the mirror are made once, outside the timed loop. The first iteration fills an
// empty BODY; later ones apply the same ids to a BODY that has already received them.
void BM_ApplySetChildNodes(benchmark::State& state) {
  const SetChildNodesMessage message = setChildNodesMessage(state.range(0));
  DomTracker tracker("T1", emptyDocumentFetch());
  loadEmptyDocument(tracker);
  if (!tracker.topFrame().frame || !tracker.topFrame().frame->root) {
    state.SkipWithError("the mirror has no document");
    return;
  }

  for (auto _ : state) {
    auto envelope = decodeMessage(message.text);
    if (!envelope.ok()) {
      // SkipWithError() does not leave the loop by itself, hence the break.
      state.SkipWithError(envelope.error().text().c_str());
      break;
    }
    auto event = decodeEventMessage(std::move(envelope).value());
    if (!event.ok()) {
      state.SkipWithError(event.error().text().c_str());
      break;
    }
    tracker.trackDomEvent(event.value());
  }

  auto frame = tracker.topFrame().frame;
  // Table size after the last iteration, to set beside "nodes", the count in one message.
  state.counters["mirrored"] = static_cast<double>(frame->nodeTable.size());
  state.counters["nodes"] = static_cast<double>(message.nodeCount);
  // Uses the nodes really made, 999 for an argument of 1000, so the rate is per actual node.
  state.SetItemsProcessed(state.iterations() * message.nodeCount);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.text.size()));
}
// The tenfold step between the sizes shows how the cost grows with the node count.
BENCHMARK(BM_ApplySetChildNodes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace portal
