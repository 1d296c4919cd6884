#include "browser/query.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "browser/session.h"
#include "browser/tab.h"
#include "testsupport/fake_session.h"

namespace portal {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Bounds every waitUntil() poll, so a condition that never comes true becomes a failed assertion
// instead of a hang.
constexpr auto kPatience = 10s;

// An Error converts to true when it holds a failure, so success needs a text of its own. Comparing
// texts makes a failed expectation print the message.
std::string textOf(const Error& err) { return err ? err.text() : "success"; }

// A DOM.Node as the browser reports it.
json::object domNode(std::int64_t id, const std::string& name, json::array children = {}) {
  std::string local = name;
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(local.begin(), local.end(), local.begin(), [](unsigned char c) { return std::tolower(c); });
  // The backend id is kept different from the node id, e.g. 110 for node 10, so mixing them up
  // shows. Braced initializers are evaluated left to right, so the child count is taken before
  // `children` is moved.
  return {{"nodeId", id},
          {"backendNodeId", id + 100},
          {"nodeType", 1},
          {"nodeName", name},
          {"localName", local},
          {"nodeValue", ""},
          {"childNodeCount", static_cast<std::int64_t>(children.size())},
          {"children", std::move(children)}};
}

// Browser-side state of the page the lookup searches; the peer's handlers
// answer from it, the test changes it between attempts.
struct FakePage {
  // Held by the setters and by the handlers that read the page, because the test changes it while
  // a lookup is running.
  std::mutex mutex;
  // In the order the search reports them, which need not be document order. An id may be listed
  // before the mirror knows its node.
  std::vector<std::int64_t> matches;
  // Nodes the browser can lay out; the others have no box model.
  std::set<std::int64_t> laidOut;
};

// A lookup on a thread of its own. One that is still running when the test
// leaves, after a failed check, is cancelled, so it cannot hang the test.
class RunningLookup {
 public:
  // Whatever the query's onFound captures by reference must be declared before the RunningLookup,
  // so that it outlives the thread that uses it.
  RunningLookup(const Context& parent, NodeQuery query) {
    // A child context lets this lookup be cancelled alone, while a cancelled parent still ends it.
    auto [ctx, cancel] = Context::withCancel(parent);
    cancel_ = cancel;
    // The async policy is required: a deferred task would not start until get(), and wait_for()
    // would never report it ready. The query is moved into the task, so the caller's temporary may
    // end.
    result_ = std::async(std::launch::async, [run = ctx, query = std::move(query)] { return runQuery(run, query); });
  }
  RunningLookup(const RunningLookup&) = delete;
  RunningLookup& operator=(const RunningLookup&) = delete;
  // The destructor of a future from std::async blocks until its thread ends, and runQuery has no
  // time limit. Cancelling first, before the members are destroyed, is what lets that wait finish.
  ~RunningLookup() { cancel_(); }

  // Call it once only: get() empties the future, which must not be waited on again.
  Error finish() {
    if (result_.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the lookup did not end";
      // Without this the get() below would block for as long as the lookup keeps polling. The test
      // has already been marked as failed by then.
      cancel_();
    }
    return result_.get();
  }

 private:
  Context::CancelFunc cancel_;
  std::future<Error> result_;
};

// A session with its tab attached, a fake browser that answers searches and
// visibility checks from a FakePage, and helpers to feed the tab's mirror.
class QueryTest : public testing::Test {
 protected:
  void SetUp() override {
    run_ = session_.runContext();
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests may dereference
    // tabOf(run_) unchecked.
    ASSERT_TRUE(tabOf(run_));
    scriptPage();
  }

  FakeDevToolsPeer& peer() { return session_.peer(); }

  // The events that make a lookup possible: the top frame, its document
  // with two inputs below BODY, and its execution context.
  void loadDocument() {
    // The order matters: the document is stored in the frame's record, and a navigation replaces
    // that record. Each helper returns only after the mirror shows its change.
    navigateTopFrame();
    loadNodes();
    createContext();
  }

  // Every navigation gives the frame a new record, without a document.
  void navigateTopFrame() {
    // Repeated navigations send the same frame id and URL, so only a changed frame record tells
    // that the mirror has handled this one.
    auto previous = tabOf(run_)->dom().topFrame().frame;
    peer().event("Page.frameNavigated",
                 {{"frame",
                   {{"id", "T1"},
                    {"loaderId", "L1"},
                    {"url", "http://192.0.2.1/"},
                    {"securityOrigin", "http://192.0.2.1"},
                    {"mimeType", "text/html"}}},
                  {"type", "Navigation"}},
                 "S1");
    ASSERT_TRUE(waitUntil([&] { return tabOf(run_)->dom().topFrame().frame != previous; }));
  }

  void loadNodes() {
    // Registered before the event below, since that event is what makes the tab fetch the
    // document. The reply holds just #document and HTML; the rest follows as child nodes.
    peer().on("DOM.getDocument", [](const Command& c, FakeDevToolsPeer& p) {
      json::object document = domNode(1, "#document", json::array{domNode(2, "HTML")});
      document["nodeType"] = 9;
      p.reply(c, {{"root", document}});
    });
    peer().event("DOM.documentUpdated", json::object{}, "S1");
    // The next event names HTML by its id 2, so the root has to be in the mirror first.
    ASSERT_TRUE(waitUntil([&] { return rootIsKnown(); }));
    addNodes(2, json::array{domNode(3, "BODY", json::array{domNode(10, "INPUT"), domNode(11, "INPUT")})});
    // Node 11 is the last one in the message, so BODY and node 10 come before it.
    ASSERT_TRUE(waitUntil([&] { return isMirrored(11); }));
  }

  void createContext() {
    // The frameId in auxData ties the context to the top frame "T1". The wait below looks for the
    // context's id, 7.
    peer().event("Runtime.executionContextCreated",
                 {{"context",
                   {{"id", 7},
                    {"origin", "http://192.0.2.1"},
                    {"name", ""},
                    {"uniqueId", "u7"},
                    {"auxData", {{"isDefault", true}, {"type", "default"}, {"frameId", "T1"}}}}}},
                 "S1");
    ASSERT_TRUE(waitUntil([&] { return tabOf(run_)->dom().topFrame().contextId == 7; }));
  }

  // Returns without waiting for the mirror. A caller that depends on the nodes polls isMirrored()
  // for the last of them.
  void addNodes(std::int64_t parentId, json::array nodes) {
    peer().event("DOM.setChildNodes", {{"parentId", parentId}, {"nodes", std::move(nodes)}}, "S1");
  }

  // No frame yet counts as not known. The root is looked at inside dom().read(), and the answer is
  // carried out in a local.
  bool rootIsKnown() {
    auto frame = tabOf(run_)->dom().topFrame().frame;
    bool known = false;
    if (frame) tabOf(run_)->dom().read([&] { known = frame->root != nullptr; });
    return known;
  }

  bool isMirrored(std::int64_t nodeId) {
    auto frame = tabOf(run_)->dom().topFrame().frame;
    bool mirrored = false;
    if (frame) tabOf(run_)->dom().read([&] { mirrored = frame->nodeTable.contains(nodeId); });
    return mirrored;
  }

  // The condition is tested before the deadline, so one that already holds costs no sleep. The
  // steady clock keeps the limit independent of changes to the system time.
  template <class Pred>
  static bool waitUntil(Pred ready) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Replaces the whole list. A search that was already answered keeps the ids it had.
  void setMatches(std::vector<std::int64_t> ids) {
    std::lock_guard lock(page_.mutex);
    page_.matches = std::move(ids);
  }
  // Only adds: nothing takes a node's layout away again during a test.
  void layOut(std::int64_t nodeId) {
    std::lock_guard lock(page_.mutex);
    page_.laidOut.insert(nodeId);
  }

  // Answers the lookup's commands from page_: every match laid out is
  // visible to the script.
  void scriptPage() {
    auto searches = std::make_shared<std::map<std::string, std::vector<std::int64_t>>>();
    peer().on("DOM.performSearch", [this, searches](const Command& c, FakeDevToolsPeer& p) {
      std::lock_guard lock(page_.mutex);
      std::string searchId = "s";
      searchId += std::to_string(searches->size() + 1);
      (*searches)[searchId] = page_.matches;
      p.reply(c, {{"searchId", searchId}, {"resultCount", page_.matches.size()}});
    });
    peer().on("DOM.getSearchResults", [searches](const Command& c, FakeDevToolsPeer& p) {
      json::array ids;
      for (std::int64_t id : (*searches)[std::string(c.params.as_object().at("searchId").as_string())])
        ids.push_back(id);
      p.reply(c, {{"nodeIds", ids}});
    });
    peer().on("DOM.getBoxModel", [this](const Command& c, FakeDevToolsPeer& p) {
      std::lock_guard lock(page_.mutex);
      if (!page_.laidOut.contains(c.params.as_object().at("nodeId").as_int64())) {
        p.replyError(c, -32000, "Could not compute box model.");
        return;
      }
      p.reply(c, {{"model", {{"width", 120}, {"height", 20}}}});
    });
    peer().on("DOM.resolveNode", [](const Command& c, FakeDevToolsPeer& p) {
      std::string objectId = "obj-" + std::to_string(c.params.as_object().at("nodeId").as_int64());
      p.reply(c, {{"object", {{"type", "object"}, {"subtype", "node"}, {"objectId", objectId}}}});
    });
    peer().on("Runtime.callFunctionOn", [](const Command& c, FakeDevToolsPeer& p) {
      p.reply(c, {{"result", {{"type", "boolean"}, {"value", true}}}});
    });
  }

  // Counts from the start of the session, including what the setup sent. Tests therefore wait for
  // "at least" a number or compare with an earlier count.
  int count(const std::string& method) {
    auto methods = peer().receivedMethods();
    return static_cast<int>(std::count(methods.begin(), methods.end(), method));
  }
  // The methods sent since the first `skip` messages.
  std::vector<std::string> methodsSince(std::size_t skip) {
    auto methods = peer().receivedMethods();
    // The clamp turns a `skip` beyond the end into an empty list instead of an invalid iterator
    // range.
    return {methods.begin() + static_cast<std::ptrdiff_t>(std::min(skip, methods.size())), methods.end()};
  }

  FakeSession session_;
  // Carries no tab until SetUp() replaces it with the session's context.
  Context run_ = Context::background();
  FakePage page_;
};

std::vector<std::int64_t> idsOf(const std::vector<DomNodePtr>& nodes) {
  std::vector<std::int64_t> ids;
  ids.reserve(nodes.size());
  for (const auto& n : nodes) ids.push_back(n->nodeId);
  return ids;
}

TEST_F(QueryTest, WithoutATabIsAnInvalidTarget) {
  // Called directly on the test's thread, since a missing tab ends the lookup at once instead of
  // being polled for.
  EXPECT_EQ(textOf(runQuery(Context::background(), NodeQuery{.selector = "#user"})), "invalid target");
  EXPECT_EQ(textOf(awaitVisible("#user")(Context::background())), "invalid target");
}

TEST_F(QueryTest, SendsNothingUntilTheMirrorHasFrameDocumentAndContext) {
  setMatches({10});
  {
    // Started before any frame exists. Each 30 ms pause leaves time for several attempts at the
    // default 5 ms interval, so a search sent too early would be counted.
    RunningLookup lookup(run_, NodeQuery{.selector = "#user"});
    std::this_thread::sleep_for(30ms);
    navigateTopFrame();
    std::this_thread::sleep_for(30ms);
    loadNodes();
    std::this_thread::sleep_for(30ms);
    // Frame and document are there by now and only the execution context is missing, yet nothing
    // may have been sent.
    EXPECT_EQ(count("DOM.performSearch"), 0);
    createContext();
    EXPECT_EQ(textOf(lookup.finish()), "success");
  }
  // A navigation leaves the frame without a document until it is fetched.
  navigateTopFrame();
  // The count is cumulative and the first lookup has already searched, so the second half compares
  // with this value instead of zero.
  int searches = count("DOM.performSearch");
  RunningLookup lookup(run_, NodeQuery{.selector = "#user"});
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(count("DOM.performSearch"), searches);
  // Only the document is supplied again; the lookup has to succeed without another context event.
  loadNodes();
  EXPECT_EQ(textOf(lookup.finish()), "success");
}

TEST_F(QueryTest, AnEmptySearchIsDiscardedAndRepeated) {
  loadDocument();
  std::size_t before = peer().receivedMethods().size();
  RunningLookup lookup(run_, NodeQuery{.selector = "//input[@name='user']"});
  // Two discards mean two complete empty rounds before a match appears.
  ASSERT_TRUE(waitUntil([&] { return count("DOM.discardSearchResults") >= 2; }));
  setMatches({10});
  ASSERT_EQ(textOf(lookup.finish()), "success");

  std::vector<std::string> methods = methodsSince(before);
  // Two empty rounds of two commands plus one successful round of three make seven. The check also
  // keeps the iterator arithmetic below within range.
  ASSERT_GE(methods.size(), 7u);
  const std::vector<std::string> emptyRounds = {"DOM.performSearch", "DOM.discardSearchResults", "DOM.performSearch",
                                                "DOM.discardSearchResults"};
  // Only the first four and last three commands are compared, because the number of empty rounds
  // in between depends on timing.
  EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 4), emptyRounds);
  const std::vector<std::string> foundRound = {"DOM.performSearch", "DOM.getSearchResults", "DOM.discardSearchResults"};
  EXPECT_EQ(std::vector<std::string>(methods.end() - 3, methods.end()), foundRound);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "DOM.getSearchResults"), 1);
}

TEST_F(QueryTest, WaitsUntilEveryMatchIsVisibleAndHandsOverAllInSearchOrder) {
  loadDocument();
  // Listed against document order, so the final comparison would catch a lookup that sorts its
  // matches.
  setMatches({11, 10});
  layOut(11);
  // Gets one entry per onFound call, so equality with a single inner list also proves that the
  // action ran once.
  std::vector<std::vector<std::int64_t>> found;
  RunningLookup lookup(run_, NodeQuery{.selector = "input",
                                       .condition = NodeCondition::visible,
                                       .onFound = [&found](const std::vector<DomNodePtr>& nodes) {
                                         found.push_back(idsOf(nodes));
                                         return Error();
                                       }});
  // A third search means that two rounds ended without success while node 10 had no box model.
  ASSERT_TRUE(waitUntil([&] { return count("DOM.performSearch") >= 3; }));
  layOut(10);
  EXPECT_EQ(textOf(lookup.finish()), "success");
  EXPECT_EQ(found, (std::vector<std::vector<std::int64_t>>{{11, 10}}));
}

TEST_F(QueryTest, ChecksManyMatchesSideBySide) {
  loadDocument();
  json::array inputs;
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 20; id < 50; ++id) {
    inputs.push_back(domNode(id, "INPUT"));
    ids.push_back(id);
    layOut(id);
  }
  addNodes(3, std::move(inputs));
  // Waits for the last of the thirty ids, 20 to 49, so that missing nodes cannot cause extra
  // rounds.
  ASSERT_TRUE(waitUntil([&] { return isMirrored(49); }));
  setMatches(ids);
  // The first checks are held until eight are under way at once.
  struct Held {
    std::vector<Command> commands;
    bool released = false;
  };
  auto held = std::make_shared<Held>();
  peer().on("DOM.getBoxModel", [held](const Command& c, FakeDevToolsPeer& p) {
    held->commands.push_back(c);
    // The first seven commands are stored unanswered, the eighth releases all eight, and the
    // remaining 22 are answered on arrival. A lookup checking one node at a time would get no
    // reply and finish() would report it.
    if (!held->released && held->commands.size() < 8) return;
    held->released = true;
    for (const Command& waiting : held->commands) p.reply(waiting, {{"model", {{"width", 120}, {"height", 20}}}});
    held->commands.clear();
  });
  RunningLookup lookup(run_, NodeQuery{.selector = "input", .condition = NodeCondition::visible});
  EXPECT_EQ(textOf(lookup.finish()), "success");
  // One check for each of the thirty matches, so a single round was enough.
  EXPECT_EQ(count("DOM.getBoxModel"), 30);
}

TEST_F(QueryTest, WaitsForMatchesTheMirrorDoesNotKnowYet) {
  loadDocument();
  // Node 10 is already mirrored and node 20 is not, so the lookup must hold back the match it
  // could use.
  setMatches({10, 20});
  std::vector<DomNodePtr> found;
  RunningLookup lookup(run_, NodeQuery{.selector = "input", .onFound = [&found](const std::vector<DomNodePtr>& nodes) {
                                         found = nodes;
                                         return Error();
                                       }});
  // Two finished rounds show that a match unknown to the mirror leads to another attempt, not to
  // an error or a partial result.
  ASSERT_TRUE(waitUntil([&] { return count("DOM.discardSearchResults") >= 2; }));
  addNodes(11, json::array{domNode(20, "SPAN")});
  ASSERT_EQ(textOf(lookup.finish()), "success");
  ASSERT_EQ(idsOf(found), (std::vector<std::int64_t>{10, 20}));
  // The name comes from the event sent above, which shows that the action receives the mirror's
  // nodes and not bare ids.
  EXPECT_EQ(found[1]->nodeName, "SPAN");
}

TEST_F(QueryTest, SearchErrorsEndTheLookupOnlyWhenTheSelectorIsRefused) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::int64_t, std::string>> refusals;  // one per attempt, in order
    std::string want;
  };
  // In the second case the middle refusal differs from the final one by just its closing period,
  // so the text has to match in full for the lookup to give up.
  const Case cases[] = {
      {"refused selector", {{-32000, "DOM Error while querying"}}, "DOM Error while querying (-32000)"},
      {"other errors are retried",
       {{-32601, "'DOM.performSearch' wasn't found"},
        {-32000, "DOM Error while querying."},
        {-32000, "DOM Error while querying"}},
       "DOM Error while querying (-32000)"},
  };
  loadDocument();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held by shared pointers because the handler stays registered after this loop pass, until the
    // next case replaces it.
    auto answers = std::make_shared<std::vector<std::pair<std::int64_t, std::string>>>(c.refusals);
    auto served = std::make_shared<std::size_t>(0);
    peer().on("DOM.performSearch", [answers, served](const Command& command, FakeDevToolsPeer& p) {
      // Attempts 0, 1 and 2 take the refusals in order, and any later one repeats the last. A
      // lookup that wrongly went on would therefore show up as extra searches.
      const auto& [code, message] = (*answers)[std::min((*served)++, answers->size() - 1)];
      p.replyError(command, code, message);
    });
    std::size_t before = peer().receivedMethods().size();
    RunningLookup lookup(run_, NodeQuery{.selector = "input["});
    EXPECT_EQ(textOf(lookup.finish()), c.want);
    // One search per refusal and nothing else: a refused search has no id, so there is nothing to
    // fetch or discard.
    EXPECT_EQ(methodsSince(before), std::vector<std::string>(c.refusals.size(), "DOM.performSearch"));
  }
}

TEST_F(QueryTest, AFailingActionEndsTheLookupAtOnce) {
  loadDocument();
  setMatches({10});
  int calls = 0;
  RunningLookup lookup(run_, NodeQuery{.selector = "input", .onFound = [&calls](const std::vector<DomNodePtr>&) {
                                         ++calls;
                                         return Error::make("invalid dimensions");
                                       }});
  EXPECT_EQ(textOf(lookup.finish()), "invalid dimensions");
  EXPECT_EQ(calls, 1);
  // A second search would mean that the action's error was treated as a reason to try again.
  EXPECT_EQ(count("DOM.performSearch"), 1);
}

TEST_F(QueryTest, EndsWithTheRunContextWhileWaiting) {
  loadDocument();
  // This context is the parent of the one RunningLookup makes, so the cancellation has to travel
  // down to the lookup.
  auto [ctx, cancel] = Context::withCancel(run_);
  RunningLookup lookup(ctx, NodeQuery{.selector = "input"});
  // The page has no matches, so the lookup would poll forever. The second search proves that it is
  // past its first attempt when the cancel comes.
  ASSERT_TRUE(waitUntil([&] { return count("DOM.performSearch") >= 2; }));
  cancel();
  EXPECT_EQ(textOf(lookup.finish()), "context canceled");
}

TEST_F(QueryTest, AwaitVisibleSendsTheSearchAndTheCheckExactly) {
  loadDocument();
  setMatches({10});
  layOut(10);
  peer().on("Runtime.callFunctionOn", [](const Command& c, FakeDevToolsPeer& p) {
    // The length of the decoded script, where each line break is one character: 21 for the first
    // line, 91 for the second and 2 for the last make 114.
    EXPECT_EQ(c.params.as_object().at("functionDeclaration").as_string().size(), 114u);
    p.reply(c, {{"result", {{"type", "boolean"}, {"value", true}}}});
  });
  std::size_t before = peer().receivedMessages().size();
  ASSERT_EQ(textOf(session_.run({awaitVisible("//input[@name='user']")})), "success");

  std::vector<std::string> sent;
  // Message ids depend on how many commands went before, so the envelope is cut off:
  // {"id":12,"sessionId":"S1","method":... becomes {"method":.... A command for another session
  // keeps its prefix and fails the comparison.
  const std::regex id(R"(^\{"id":\d+,"sessionId":"S1",)");
  auto messages = peer().receivedMessages();
  for (std::size_t i = before; i < messages.size(); ++i) sent.push_back(std::regex_replace(messages[i], id, "{"));
  // In a raw string \n stays a backslash and an n, which is how JSON escapes the script's line
  // breaks on the wire.
  const std::string visibilityCall =
      R"({"method":"Runtime.callFunctionOn","params":{"functionDeclaration":"function visible() {\n)"
      R"(    return Boolean(this.offsetWidth || this.offsetHeight || this.getClientRects().length);\n}\n",)"
      R"("objectId":"obj-10","silent":true,"returnByValue":true}})";
  // Whole texts are compared, so the order of keys counts as well. The toIndex of 1 is the
  // resultCount of the single match.
  const std::vector<std::string> want = {
      R"({"method":"DOM.performSearch","params":{"query":"//input[@name='user']"}})",
      R"({"method":"DOM.getSearchResults","params":{"searchId":"s1","fromIndex":0,"toIndex":1}})",
      R"({"method":"DOM.discardSearchResults","params":{"searchId":"s1"}})",
      R"({"method":"DOM.getBoxModel","params":{"nodeId":10}})",
      R"({"method":"DOM.resolveNode","params":{"nodeId":10}})",
      visibilityCall,
      R"({"method":"Runtime.releaseObject","params":{"objectId":"obj-10"}})",
  };
  EXPECT_EQ(sent, want);
}

TEST_F(QueryTest, CheckVisibleReportsEachOutcomeAndReleasesOnlyAfterASuccessfulCall) {
  // When `error` is set the handler sends it and ignores `result`.
  struct Reply {
    std::optional<std::pair<std::int64_t, std::string>> error;
    json::value result;
  };
  // Replies left as {} belong to commands that the case must not reach; `sent` verifies that they
  // were not requested.
  struct Case {
    std::string name;
    Reply boxModel;
    Reply resolve;
    Reply call;
    std::string want;
    std::vector<std::string> sent;
  };
  // The four lists are growing prefixes of one sequence, so each names the point at which a check
  // stops.
  const std::vector<std::string> upToBox = {"DOM.getBoxModel"};
  const std::vector<std::string> upToResolve = {"DOM.getBoxModel", "DOM.resolveNode"};
  const std::vector<std::string> upToCall = {"DOM.getBoxModel", "DOM.resolveNode", "Runtime.callFunctionOn"};
  const std::vector<std::string> all = {"DOM.getBoxModel", "DOM.resolveNode", "Runtime.callFunctionOn",
                                        "Runtime.releaseObject"};
  const Reply box{std::nullopt, {{"model", {{"width", 1}}}}};
  const Reply object{std::nullopt, {{"object", {{"type", "object"}, {"objectId", "obj-42"}}}}};
  // Adds the outer "result" key, because the command's reply wraps the script's value in an object
  // of that name.
  auto value = [](json::value result) { return Reply{std::nullopt, {{"result", std::move(result)}}}; };
  auto failure = [](std::int64_t code, std::string message) {
    return Reply{std::make_pair(code, std::move(message)), nullptr};
  };
  // A false answer still releases the handle, as the call itself succeeded. Exceptions and values
  // that are not a boolean end the check before the release.
  const Case cases[] = {
      {"true", box, object, value({{"type", "boolean"}, {"value", true}}), "success", all},
      {"false", box, object, value({{"type", "boolean"}, {"value", false}}), "not visible", all},
      {"no box model", failure(-32000, "Could not compute box model."), {}, {}, "not visible", upToBox},
      {"the same message with another code",
       failure(-32602, "Could not compute box model."),
       {},
       {},
       "Could not compute box model. (-32602)",
       upToBox},
      {"another box model failure",
       failure(-32000, "Could not find node with given id"),
       {},
       {},
       "Could not find node with given id (-32000)",
       upToBox},
      {"resolve failure",
       box,
       failure(-32000, "No node with given id found"),
       {},
       "No node with given id found (-32000)",
       upToResolve},
      {"call failure", box, object, failure(-32000, "Cannot find context with specified id"),
       "Cannot find context with specified id (-32000)", upToCall},
      {"exception with description", box, object,
       Reply{std::nullopt,
             {{"result", {{"type", "object"}, {"subtype", "error"}}},
              {"exceptionDetails",
               {{"exceptionId", 3},
                {"text", "Uncaught"},
                {"lineNumber", 1},
                {"columnNumber", 70},
                {"exception", {{"type", "object"}, {"description", "TypeError: not a function"}}}}}}},
       "exception \"Uncaught\" (1:70): TypeError: not a function", upToCall},
      {"exception without description", box, object,
       Reply{std::nullopt,
             {{"result", {{"type", "undefined"}}},
              {"exceptionDetails", {{"text", "say \"no\"\n"}, {"lineNumber", 0}, {"columnNumber", 4}}}}},
       R"(exception "say \"no\"\n" (0:4))", upToCall},
      {"undefined", box, object, value({{"type", "undefined"}}), "encountered an undefined value", upToCall},
      {"null", box, object, value({{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}),
       "encountered a null value", upToCall},
      {"not a boolean", box, object, value({{"type", "number"}, {"value", 1}}),
       "cannot decode Runtime.callFunctionOn.result.value: expected boolean", upToCall},
  };
  auto serve = [](const Reply& reply) {
    // The reply is captured by copy, so the handler does not depend on the case it was made from.
    return [reply](const Command& c, FakeDevToolsPeer& p) {
      if (reply.error) {
        p.replyError(c, reply.error->first, reply.error->second);
      } else {
        p.reply(c, reply.result);
      }
    };
  };
  // No document is loaded in this test: checkVisible works from the node's id without looking the
  // node up in the mirror.
  DomNode node;
  node.nodeId = 42;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer().on("DOM.getBoxModel", serve(c.boxModel));
    peer().on("DOM.resolveNode", serve(c.resolve));
    peer().on("Runtime.callFunctionOn", serve(c.call));
    std::size_t before = peer().receivedMethods().size();
    // Each case makes a single direct call without polling, so the commands since `before` are
    // exactly those of one check.
    EXPECT_EQ(textOf(checkVisible(run_, node)), c.want);
    EXPECT_EQ(methodsSince(before), c.sent);
  }
}

}  // namespace
}  // namespace portal
