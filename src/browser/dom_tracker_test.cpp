#include "browser/dom_tracker.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "browser/json.h"

namespace portal {
namespace {

namespace json = boost::json;

// Builds the event a tracker would get from the browser. An event that does not decode fails the
// running test but still yields an OtherEvent under the same method, so the caller goes on and
// reports its own mismatches as well.
Event event(const std::string& method, std::string_view params) {
  auto decoded = decodeEvent(method, json::parse(params));
  if (!decoded.ok()) {
    ADD_FAILURE() << method << ": " << decoded.error().text();
    return Event{method, OtherEvent{}};
  }
  return std::move(decoded).value();
}

// One event of a table case, still as JSON text; it is decoded only when the case runs, so a
// decoding failure is reported under that case's trace.
struct Step {
  std::string method;
  std::string params;
};

// The browser side of DOM.getDocument: records each fetch and answers it
// at once with the next canned reply, the last one again once the others
// are used.
class FakeBrowser {
 public:
  // Gets one entry for each fetch, so its length is the number of fetches and an empty list proves
  // that none was made.
  std::vector<std::string> commands;
  // Consumed from the front, but never below one entry: with replies A and B the first fetch gets
  // A and all later ones B. When it is empty, a fetch gets the error "no reply". Tests assign a
  // whole new list to choose the next answer.
  std::deque<Result<json::value>> replies;
  // Runs inside the round trip, to look at the mirror while it waits.
  std::function<void()> duringCommand;

  // The returned function holds a pointer to this object, so the FakeBrowser must outlive the
  // tracker that was given it and must not move.
  DomTracker::DocumentFetch fetcher() {
    return [this](const std::function<void(Result<json::value>)>& arrived) {
      commands.emplace_back("DOM.getDocument {}");
      // Runs before the reply is handed over, while the frame still counts as being fetched. The
      // hook may call the tracker's readers, which works only because the tracker does not hold
      // its lock while it calls the fetch function.
      if (duringCommand) duringCommand();
      // The reply is copied, not moved, because the last entry has to stay usable for further
      // fetches.
      Result<json::value> reply = replies.empty() ? Result<json::value>(Error::make("no reply")) : replies.front();
      if (replies.size() > 1) replies.pop_front();
      arrived(std::move(reply));
    };
  }
};

// The lines of captured standard error, without their time stamps.
std::vector<std::string> loggedLines(const std::string& captured) {
  std::vector<std::string> lines;
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);) {
    // sizeof counts the terminating zero, hence the minus one: 10 characters of date, a space, 8
    // of time and a space make 20.
    constexpr std::size_t kStampLength = sizeof("2024/01/02 03:04:05 ") - 1;
    // A line shorter than a stamp is kept whole, so unexpected output still shows up in the
    // comparison instead of making substr throw.
    lines.push_back(line.size() >= kStampLength ? line.substr(kStampLength) : line);
  }
  return lines;
}

// The expected counterpart of loggedLines: an empty text stands for no output at all, not for one
// empty line.
std::vector<std::string> logged(const std::string& line) {
  if (line.empty()) return {};
  return {"ERROR: " + line};
}

// The tree under `node`: ids, with children in parentheses; shadow roots,
// pseudo elements, content documents and template contents are marked
// "s:", "p:", "d:" and "t:".
std::string dumpTree(const DomNodePtr& node) {
  // The order is fixed: children, shadow roots, pseudo elements, content document, template
  // contents. Node 5 with child 6 and pseudo element 30 thus gives "5(6 p:30)". The node itself
  // must not be null.
  std::vector<std::string> parts;
  for (const auto& n : node->children) parts.push_back(dumpTree(n));
  for (const auto& n : node->rare->shadowRoots) parts.push_back("s:" + dumpTree(n));
  for (const auto& n : node->rare->pseudoElements) parts.push_back("p:" + dumpTree(n));
  if (node->rare->contentDocument) parts.push_back("d:" + dumpTree(node->rare->contentDocument));
  if (node->rare->templateContent) parts.push_back("t:" + dumpTree(node->rare->templateContent));
  std::string out = std::to_string(node->nodeId);
  // The first part opens the parenthesis and later ones follow a space; a node without parts is
  // printed as its bare id.
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "(" : " ") + parts[i];
  if (!parts.empty()) out += ")";
  return out;
}

// Attributes lie in one flat list, name and value in turn, so the loop steps by two: "id", "main",
// "class", "x" gives "id=main class=x". Order and repeated names are kept, which lets a case tell
// a change in place from an append.
std::string dumpAttributes(const DomNode& node) {
  std::string out;
  for (std::size_t i = 0; i + 1 < node.attributes.size(); i += 2) {
    out += (out.empty() ? "" : " ") + node.attributes[i] + "=" + node.attributes[i + 1];
  }
  return out;
}

std::string dumpTableIds(const DomFrame& frame) {
  std::vector<std::int64_t> ids;
  for (const auto& [id, node] : frame.nodeTable) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (auto id : ids) {
    if (!out.empty()) out += ' ';
    out += std::to_string(id);
  }
  return out;
}

// Node 4 carries "class" twice, so changing the first pair and removing every pair give different
// results. Node 5 has a child of its own, which shows what happens to descendants when their
// parent goes.
constexpr const char* kDocument = R"({"root":{"nodeId":1,"nodeType":9,"nodeName":"#document","children":[
  {"nodeId":2,"nodeName":"HTML","children":[
    {"nodeId":3,"nodeName":"HEAD"},
    {"nodeId":4,"nodeName":"BODY","attributes":["id","main","class","x","data-k","1","class","z"],"children":[
      {"nodeId":5,"nodeName":"DIV","children":[{"nodeId":6,"nodeName":"SPAN"}]},
      {"nodeId":7,"nodeName":"P"}]}]}]}})";
// This and the next two constants are kDocument as the dump functions print it; they must change
// together with it.
constexpr const char* kTree = "1(2(3 4(5(6) 7)))";
constexpr const char* kAttributes = "id=main class=x data-k=1 class=z";
constexpr const char* kTable = "1 2 3 4 5 6 7";
// It has no parentId, and that is what makes the navigated frame the top one.
constexpr const char* kTopFrame = R"({"frame":{"id":"T","loaderId":"L1","url":"http://portal/"}})";

// A tracker whose top frame "T" holds kDocument.
class DomTrackerTest : public testing::Test {
 protected:
  // The navigation has to come first: without a record for the top frame, DOM.documentUpdated logs
  // an error and fetches nothing.
  void SetUp() override {
    browser.replies.emplace_back(json::parse(kDocument));
    tracker.trackPageEvent(event("Page.frameNavigated", kTopFrame));
    tracker.trackDomEvent(event("DOM.documentUpdated", "{}"));
    // These checks are fatal because the helpers below dereference the frame and its root
    // unchecked.
    ASSERT_TRUE(tracker.frame("T"));
    ASSERT_TRUE(tracker.frame("T")->root);
  }

  // Looks the record up anew on each call, so it also follows a navigation that puts another
  // record in its place.
  std::shared_ptr<DomFrame> top() { return tracker.frame("T"); }
  // Searches the node table, not the tree, so it can still find a node that has been cut off from
  // its parent. Null means the id is unknown.
  DomNodePtr node(std::int64_t id) {
    auto found = top()->nodeTable.find(id);
    return found == top()->nodeTable.end() ? nullptr : found->second;
  }
  std::string tree() { return dumpTree(top()->root); }

  // Declared before the tracker so that it is built first and destroyed last; the tracker's fetch
  // function points to it.
  FakeBrowser browser;
  DomTracker tracker{"T", browser.fetcher()};
};

// The fixture's set-up has already made one refresh, which is the single command expected here.
TEST_F(DomTrackerTest, RefreshFetchesTheDocumentWithTheFrameLockedForTheRoundTrip) {
  EXPECT_EQ(browser.commands, std::vector<std::string>{"DOM.getDocument {}"});
  EXPECT_EQ(tree(), kTree);
  EXPECT_EQ(dumpTableIds(*top()), kTable);
  EXPECT_EQ(node(4)->nodeName, "BODY");

  // Readers of the frame wait while its document is on its way: one whose
  // context has ended reads nothing.
  bool lockedDuringCommand = false;
  bool tableEmptyDuringCommand = false;
  // The context is ended before the read on purpose. The reply is delivered by this same thread
  // once the hook returns, so waiting with a live context would never finish.
  browser.duringCommand = [&] {
    auto frame = tracker.frame("T");
    auto [ended, end] = Context::withCancel(Context::background());
    end();
    lockedDuringCommand = !tracker.readFetched(*frame, ended, [] {});
    tableEmptyDuringCommand = frame->nodeTable.empty();
  };
  browser.replies = {json::parse(R"({"root":{"nodeId":100,"children":[{"nodeId":101}]}})")};
  tracker.trackDomEvent(event("DOM.documentUpdated", "{}"));
  EXPECT_TRUE(lockedDuringCommand);
  EXPECT_TRUE(tableEmptyDuringCommand);
  EXPECT_EQ(tree(), "100(101)");
  EXPECT_EQ(dumpTableIds(*top()), "100 101");
  // With the document in place the frame no longer counts as being fetched, so the read goes
  // through.
  EXPECT_TRUE(tracker.readFetched(*top(), Context::background(), [] {}));
}

// The fetch's reply comes later, on the same thread, as it does from the
// browser: what the tab reported meanwhile applies after the document, in
// arrival order, a further refresh included.
TEST(DomTrackerFetch, EventsDuringAFetchApplyAfterTheDocumentInArrivalOrder) {
  // Keeps the callbacks unanswered, so the test decides when each document arrives.
  std::vector<std::function<void(Result<json::value>)>> fetches;
  DomTracker tracker(
      "T", [&fetches](std::function<void(Result<json::value>)> arrived) { fetches.push_back(std::move(arrived)); });
  // Goes through track, since that is the entry that queues; the handlers for single domains apply
  // an event directly.
  tracker.track(event("Page.frameNavigated", kTopFrame));
  tracker.track(event("DOM.documentUpdated", "{}"));
  ASSERT_EQ(fetches.size(), 1u);
  tracker.track(event("DOM.setChildNodes", R"({"parentId":3,"nodes":[{"nodeId":8}]})"));
  tracker.track(event("DOM.documentUpdated", "{}"));
  // Node 100 exists only in the second document. Applied any earlier, this event would find no
  // node and be lost, so its effect at the end proves the order.
  tracker.track(event("DOM.attributeModified", R"({"nodeId":100,"name":"class","value":"new"})"));
  tracker.track(event("Page.frameNavigated", R"({"frame":{"id":"C","parentId":"T","url":"http://inner/"}})"));
  // Page events are held back as well, not just those that touch nodes.
  EXPECT_FALSE(tracker.frame("C"));

  // The document's arrival replays the queue: node 8 goes under node 3, then the queued refresh
  // starts a new fetch and the replay stops, leaving the last two events waiting.
  fetches[0](json::parse(kDocument));
  auto frame = tracker.frame("T");
  ASSERT_EQ(fetches.size(), 2u) << "the second refresh starts once the first document is in";
  // The second refresh has emptied the node table, but the root stays until its reply comes, so
  // the tree still shows the first document with node 8 added.
  EXPECT_EQ(dumpTree(frame->root), "1(2(3(8) 4(5(6) 7)))");
  EXPECT_TRUE(frame->nodeTable.empty());
  EXPECT_FALSE(tracker.frame("C"));

  fetches[1](json::parse(R"({"root":{"nodeId":100,"children":[{"nodeId":101}]}})"));
  EXPECT_EQ(dumpTableIds(*frame), "100 101");
  EXPECT_EQ(dumpAttributes(*frame->nodeTable.at(100)), "class=new");
  EXPECT_TRUE(tracker.frame("C"));
}

// The defaults describe an untouched kDocument and a silent log, so a case names only what its
// events change, and a case that names nothing asserts that they change nothing.
struct NodeEventCase {
  const char* name;
  std::vector<Step> events;
  std::string tree = kTree;
  std::string bodyAttributes = kAttributes;
  std::string table = kTable;
  std::string log{};
};

TEST_F(DomTrackerTest, NodeEventsChangeTheMirror) {
  // Tree and table are stated apart because they can diverge. Replacing the children of 4 by node
  // 8 gives the tree "1(2(3 4(8)))", yet ids 5, 6 and 7 stay in the table. Removing node 5 takes
  // out its own id but leaves that of its child 6. Popping a shadow root likewise drops 20 and
  // keeps 21.
  const NodeEventCase cases[] = {
      {.name = "existing attribute changes in place, first pair only",
       .events = {{"DOM.attributeModified", R"({"nodeId":4,"name":"class","value":"y"})"}},
       .bodyAttributes = "id=main class=y data-k=1 class=z"},
      {.name = "new attribute is appended",
       .events = {{"DOM.attributeModified", R"({"nodeId":4,"name":"title","value":"t"})"}},
       .bodyAttributes = "id=main class=x data-k=1 class=z title=t"},
      {.name = "attribute names compare case-sensitively",
       .events = {{"DOM.attributeModified", R"({"nodeId":4,"name":"ID","value":"2"})"}},
       .bodyAttributes = "id=main class=x data-k=1 class=z ID=2"},
      {.name = "attribute removal removes every pair of that name",
       .events = {{"DOM.attributeRemoved", R"({"nodeId":4,"name":"class"})"}},
       .bodyAttributes = "id=main data-k=1"},
      {.name = "set child nodes enters content documents and template contents",
       .events = {{"DOM.setChildNodes", R"({"parentId":3,"nodes":[{"nodeId":8,"children":[{"nodeId":9}]},
                    {"nodeId":10,"contentDocument":{"nodeId":11,"children":[{"nodeId":12}]}},
                    {"nodeId":13,"templateContent":{"nodeId":14}}]})"}},
       .tree = "1(2(3(8(9) 10(d:11(12)) 13(t:14)) 4(5(6) 7)))",
       .table = "1 2 3 4 5 6 7 8 9 10 11 12 13 14"},
      {.name = "set child nodes replaces the list but keeps the old ids",
       .events = {{"DOM.setChildNodes", R"({"parentId":4,"nodes":[{"nodeId":8}]})"}},
       .tree = "1(2(3 4(8)))",
       .table = "1 2 3 4 5 6 7 8"},
      {.name = "insertion goes right after the previous node",
       .events = {{"DOM.childNodeInserted",
                   R"({"parentNodeId":4,"previousNodeId":5,"node":{"nodeId":8,"children":[{"nodeId":9}]}})"}},
       .tree = "1(2(3 4(5(6) 8(9) 7)))",
       .table = "1 2 3 4 5 6 7 8 9"},
      {.name = "insertion with previous id 0 goes first",
       .events = {{"DOM.childNodeInserted", R"({"parentNodeId":4,"previousNodeId":0,"node":{"nodeId":8}})"}},
       .tree = "1(2(3 4(8 5(6) 7)))",
       .table = "1 2 3 4 5 6 7 8"},
      {.name = "insertion after a node that is not a child goes first",
       .events = {{"DOM.childNodeInserted", R"({"parentNodeId":4,"previousNodeId":6,"node":{"nodeId":8}})"}},
       .tree = "1(2(3 4(8 5(6) 7)))",
       .table = "1 2 3 4 5 6 7 8"},
      {.name = "removal drops the node's id but leaves its descendants",
       .events = {{"DOM.childNodeRemoved", R"({"parentNodeId":4,"nodeId":5})"}},
       .tree = "1(2(3 4(7)))",
       .table = "1 2 3 4 6 7"},
      {.name = "shadow root pushed",
       .events = {{"DOM.shadowRootPushed", R"({"hostId":4,"root":{"nodeId":20,"children":[{"nodeId":21}]}})"}},
       .tree = "1(2(3 4(5(6) 7 s:20(21))))",
       .table = "1 2 3 4 5 6 7 20 21"},
      {.name = "shadow root popped",
       .events = {{"DOM.shadowRootPushed", R"({"hostId":4,"root":{"nodeId":20,"children":[{"nodeId":21}]}})"},
                  {"DOM.shadowRootPopped", R"({"hostId":4,"rootId":20})"}},
       .table = "1 2 3 4 5 6 7 21"},
      {.name = "pseudo element added",
       .events = {{"DOM.pseudoElementAdded", R"({"parentId":5,"pseudoElement":{"nodeId":30}})"}},
       .tree = "1(2(3 4(5(6 p:30) 7)))",
       .table = "1 2 3 4 5 6 7 30"},
      {.name = "pseudo element removed",
       .events = {{"DOM.pseudoElementAdded", R"({"parentId":5,"pseudoElement":{"nodeId":30}})"},
                  {"DOM.pseudoElementRemoved", R"({"parentId":5,"pseudoElementId":30})"}}},
      {.name = "events about unknown nodes are ignored",
       .events = {{"DOM.attributeModified", R"({"nodeId":99,"name":"a","value":"b"})"},
                  {"DOM.childNodeInserted", R"({"parentNodeId":99,"previousNodeId":0,"node":{"nodeId":40}})"},
                  {"DOM.childNodeRemoved", R"({"parentNodeId":99,"nodeId":5})"},
                  {"DOM.setChildNodes", R"({"parentId":99,"nodes":[{"nodeId":41}]})"}}},
      {.name = "character data and inline style change nothing",
       .events = {{"DOM.characterDataModified", R"({"nodeId":6,"characterData":"x"})"},
                  {"DOM.inlineStyleInvalidated", R"({"nodeIds":[4]})"},
                  {"DOM.inlineStyleInvalidated", R"({"nodeIds":[]})"}}},
      {.name = "other DOM events are logged",
       .events = {{"DOM.topLayerElementsUpdated", "{}"}},
       .log = "unhandled node event DOM.topLayerElementsUpdated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with a refresh from the full document, since the case before it may have
    // changed both tree and table. The single reply also replaces whatever was left in the list.
    browser.replies = {json::parse(kDocument)};
    tracker.trackDomEvent(event("DOM.documentUpdated", "{}"));
    // Capturing starts after the refresh, so only the output of the case's own events is compared.
    testing::internal::CaptureStderr();
    for (const auto& step : c.events) tracker.trackDomEvent(event(step.method, step.params));
    EXPECT_EQ(loggedLines(testing::internal::GetCapturedStderr()), logged(c.log));
    EXPECT_EQ(tree(), c.tree);
    // Looks node 4 up in the table, so each case must leave that id there.
    EXPECT_EQ(dumpAttributes(*node(4)), c.bodyAttributes);
    EXPECT_EQ(dumpTableIds(*top()), c.table);
  }
}

TEST_F(DomTrackerTest, RemovedDescendantsStayUntilTheNextRefresh) {
  tracker.trackDomEvent(event("DOM.childNodeRemoved", R"({"parentNodeId":4,"nodeId":5})"));
  // Node 6 was a child of the removed node 5; it is no longer in the tree, but its id still
  // resolves.
  EXPECT_TRUE(node(6));
  browser.replies = {json::parse(R"({"root":{"nodeId":1,"children":[{"nodeId":2}]}})")};
  tracker.trackDomEvent(event("DOM.documentUpdated", "{}"));
  // A refresh rebuilds the table rather than merging into it; otherwise ids 3, 4, 6 and 7 would
  // still be listed.
  EXPECT_EQ(dumpTableIds(*top()), "1 2");
}

TEST_F(DomTrackerTest, FailedRefreshLeavesNoDocument) {
  struct Case {
    const char* name;
    // Holds either kind of outcome, so a failed command and a successful reply without a root run
    // through the same steps. Cancellation is the one failure here that logs nothing.
    Result<json::value> reply;
    std::string log;
  };
  const Case cases[] = {
      {"command error", Error::make("Could not compute (-32000)"),
       "could not retrieve document root for T: Could not compute (-32000)"},
      {"reply without root", json::parse("{}"),
       "could not retrieve document root for T: DOM.getDocument reply has no root"},
      {"cancelled session", Error::canceled(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good document is loaded first, so that the empty root and table below are the effect of
    // the failed refresh and not a leftover from the previous case.
    browser.replies = {json::parse(kDocument)};
    tracker.trackDomEvent(event("DOM.documentUpdated", "{}"));
    browser.replies = {c.reply};
    testing::internal::CaptureStderr();
    tracker.trackDomEvent(event("DOM.documentUpdated", "{}"));
    EXPECT_EQ(loggedLines(testing::internal::GetCapturedStderr()), logged(c.log));
    // The old root, which outlasts the start of a refresh, is given up when the reply turns out to
    // be a failure.
    EXPECT_FALSE(top()->root);
    EXPECT_EQ(dumpTableIds(*top()), "");
  }
}

TEST_F(DomTrackerTest, NavigatingTheTopFrameDropsItsDocument) {
  tracker.trackPageEvent(
      event("Page.frameNavigated", R"({"frame":{"id":"T","loaderId":"L2","url":"http://portal/b"}})"));
  // Fetched after the navigation, so it is the record of the new page. No DOM.documentUpdated has
  // come yet, so nothing has been asked of the browser and the frame simply has no nodes.
  auto frame = top();
  EXPECT_EQ(frame->frame.loaderId, "L2");
  EXPECT_FALSE(frame->root);
  EXPECT_TRUE(frame->nodeTable.empty());
  // Events for nodes of the old document find nothing to change.
  testing::internal::CaptureStderr();
  // Id 4 was valid in the previous document; now it is unknown and the event passes without a log
  // line.
  tracker.trackDomEvent(event("DOM.attributeModified", R"({"nodeId":4,"name":"a","value":"b"})"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DomTrackerPage, FramesAndTopFrameId) {
  FakeBrowser browser;
  DomTracker tracker("T", browser.fetcher());
  EXPECT_EQ(tracker.topFrameId(), "T");
  // The id is known from construction, but the record comes only with the first event about that
  // frame.
  EXPECT_FALSE(tracker.topFrame().frame);

  tracker.trackPageEvent(event("Page.frameNavigated", kTopFrame));
  tracker.trackPageEvent(event("Page.frameNavigated", R"({"frame":{"id":"C","parentId":"T","url":"http://inner/"}})"));
  EXPECT_EQ(tracker.topFrameId(), "T") << "an inner frame's navigation keeps the top frame";
  ASSERT_TRUE(tracker.frame("C"));
  EXPECT_EQ(tracker.frame("C")->frame.parentId, "T");
  // Compares pointers: both readers must hand out the same record, not equal copies.
  EXPECT_EQ(tracker.topFrame().frame, tracker.frame("T"));

  // The four frame events add a bare record only where there is none.
  tracker.trackPageEvent(event("Page.frameAttached", R"({"frameId":"A","parentFrameId":"T"})"));
  tracker.trackPageEvent(event("Page.frameStartedLoading", R"({"frameId":"B"})"));
  // Detaching does not remove the record; the checks below find frame C with its URL still in
  // place.
  tracker.trackPageEvent(event("Page.frameDetached", R"({"frameId":"C","reason":"remove"})"));
  tracker.trackPageEvent(event("Page.frameStoppedLoading", R"({"frameId":"T"})"));
  ASSERT_TRUE(tracker.frame("A"));
  EXPECT_EQ(tracker.frame("A")->frame.id, "A");
  // The bare record takes just the id; the parentFrameId given in the event is not stored.
  EXPECT_EQ(tracker.frame("A")->frame.parentId, "");
  EXPECT_TRUE(tracker.frame("B"));
  EXPECT_EQ(tracker.frame("C")->frame.url, "http://inner/");
  EXPECT_EQ(tracker.frame("T")->frame.url, "http://portal/");
  EXPECT_EQ(tracker.topFrameId(), "T");

  // Having no parentId, this frame takes over as the top one, although its id differs from the one
  // given at construction.
  tracker.trackPageEvent(event("Page.frameNavigated", R"({"frame":{"id":"N","url":"http://other/"}})"));
  EXPECT_EQ(tracker.topFrameId(), "N");
  EXPECT_EQ(tracker.topFrame().frame, tracker.frame("N"));
  EXPECT_TRUE(tracker.frame("T")) << "records are never removed";
}

TEST(DomTrackerPage, EventsWithoutEffectAreQuietOthersLogged) {
  FakeBrowser browser;
  DomTracker tracker("T", browser.fetcher());
  testing::internal::CaptureStderr();
  tracker.trackPageEvent(event("Page.loadEventFired", R"({"timestamp":1.5})"));
  tracker.trackPageEvent(event("Page.lifecycleEvent", R"({"frameId":"T","loaderId":"L","name":"load","timestamp":1})"));
  tracker.trackPageEvent(
      event("Page.frameRequestedNavigation", R"({"frameId":"T","reason":"scriptInitiated","url":"x"})"));
  tracker.trackPageEvent(event("Page.backForwardCacheNotUsed", R"({"loaderId":"L","frameId":"T"})"));
  tracker.trackPageEvent(event("Page.downloadWillBegin", R"({"frameId":"T","delay":0,"url":"x"})"));
  EXPECT_EQ(loggedLines(testing::internal::GetCapturedStderr()), logged("unhandled page event Page.downloadWillBegin"));
  // Several of these events name frame T, but none of them creates a record for it.
  EXPECT_FALSE(tracker.frame("T"));
}

TEST(DomTrackerDom, WithoutTopFrameRecordOnlyTheRefreshSpeaks) {
  FakeBrowser browser;
  // A usable reply is ready, so the empty command list at the end shows that the fetch was never
  // tried.
  browser.replies.emplace_back(json::parse(kDocument));
  DomTracker tracker("T", browser.fetcher());
  testing::internal::CaptureStderr();
  tracker.trackDomEvent(event("DOM.attributeModified", R"({"nodeId":4,"name":"a","value":"b"})"));
  // With a top frame record this event would be logged as unhandled; without one it is dropped
  // silently, and only the refresh that follows is reported.
  tracker.trackDomEvent(event("DOM.topLayerElementsUpdated", "{}"));
  tracker.trackDomEvent(event("DOM.documentUpdated", "{}"));
  EXPECT_EQ(loggedLines(testing::internal::GetCapturedStderr()),
            logged("received DOM.documentUpdated when there's no top-level frame"));
  EXPECT_TRUE(browser.commands.empty());
}

struct ContextCase {
  const char* name;
  std::vector<std::string> events;  // "created <params>", "destroyed <id>" or "cleared"
  // The context ids expected for frames T and C once all events are applied; 0 means the frame has
  // none.
  std::int64_t top = 0;
  std::int64_t inner = 0;
  std::string log{};
};

TEST(DomTrackerRuntime, ContextTable) {
  // No frame is ever navigated here: contexts are kept by frame id alone and need no frame record.
  // A frame holds one context at a time, so id 6 for T displaces 5. Destruction goes by context id
  // instead, so "destroyed 5" clears both T and C when both hold 5.
  const ContextCase cases[] = {
      {.name = "context with frame id",
       .events = {R"(created {"context":{"id":5,"auxData":{"isDefault":true,"type":"default","frameId":"T"}}})"},
       .top = 5},
      {.name = "member name in another letter case",
       .events = {R"(created {"context":{"id":5,"auxData":{"FRAMEID":"T"}}})"},
       .top = 5},
      {.name = "without auxData", .events = {R"(created {"context":{"id":5,"origin":"x"}})"}},
      {.name = "without frame id",
       .events = {R"(created {"context":{"id":5,"auxData":{"frameId":""}}})",
                  R"(created {"context":{"id":6,"auxData":{}}})"}},
      {.name = "a later context replaces, whatever its kind",
       .events = {R"(created {"context":{"id":5,"auxData":{"frameId":"T","isDefault":true}}})",
                  R"(created {"context":{"id":6,"auxData":{"frameId":"T","isDefault":false,"type":"isolated"}}})"},
       .top = 6},
      {.name = "destroyed removes every entry with that id",
       .events = {R"(created {"context":{"id":5,"auxData":{"frameId":"T"}}})",
                  R"(created {"context":{"id":5,"auxData":{"frameId":"C"}}})", "destroyed 5"}},
      {.name = "destroyed leaves other contexts",
       .events = {R"(created {"context":{"id":5,"auxData":{"frameId":"T"}}})",
                  R"(created {"context":{"id":7,"auxData":{"frameId":"C"}}})", "destroyed 5"},
       .inner = 7},
      {.name = "cleared",
       .events = {R"(created {"context":{"id":5,"auxData":{"frameId":"T"}}})",
                  R"(created {"context":{"id":7,"auxData":{"frameId":"C"}}})", "cleared"}},
      {.name = "auxData that is not an object",
       .events = {R"(created {"context":{"id":5,"auxData":"T"}})"},
       .log = R"(could not decode executionContextCreated auxData "\"T\"": cannot decode string as an object)"},
      {.name = "frame id that is not a text",
       .events = {R"(created {"context":{"id":5,"auxData":{"frameId":5}}})"},
       .log = R"(could not decode executionContextCreated auxData "{\"frameId\":5}": )"
              R"(cannot decode number as the string member "frameId")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrowser browser;
    DomTracker tracker("T", browser.fetcher());
    testing::internal::CaptureStderr();
    for (const auto& step : c.events) {
      // Splits at the first space only, because the JSON after it may contain spaces: "destroyed
      // 5" gives the kind "destroyed" and the rest "5".
      auto space = step.find(' ');
      std::string kind = step.substr(0, space);
      // Without a space, as in "cleared", the position is npos and adding one wraps to 0, so
      // substr would return the whole step; hence the separate branch.
      std::string rest = space == std::string::npos ? "" : step.substr(space + 1);
      if (kind == "created") tracker.trackRuntimeEvent(event("Runtime.executionContextCreated", rest));
      if (kind == "destroyed") {
        tracker.trackRuntimeEvent(event("Runtime.executionContextDestroyed", R"({"executionContextId":)" + rest + "}"));
      }
      if (kind == "cleared") tracker.trackRuntimeEvent(event("Runtime.executionContextsCleared", "{}"));
    }
    // Sent in every case to show that console calls add no log line and leave the contexts alone.
    tracker.trackRuntimeEvent(event("Runtime.consoleAPICalled", R"({"type":"log","args":[]})"));
    EXPECT_EQ(loggedLines(testing::internal::GetCapturedStderr()), logged(c.log));
    EXPECT_EQ(tracker.contextId("T"), c.top);
    EXPECT_EQ(tracker.contextId("C"), c.inner);
  }
}

}  // namespace
}  // namespace portal
