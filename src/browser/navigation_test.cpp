/*
 * Drives the openPage step against a scripted DevTools peer and checks how it ends, what it sends
 * and what it leaves behind. Small builders make tab events as pairs of method and params, and a
 * handler for Page.navigate plays them around the command's reply. The step then runs on a second
 * thread, and its error is turned into text to compare with the expected outcome. The handler has
 * to be registered before the step starts, since the step's own command sets it off. Sessions are
 * not shared between cases, so no tab state carries over.
 */
#include "browser/navigation.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "browser/session.h"
#include "core/sync.h"
#include "testsupport/fake_session.h"

namespace portal {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Pasted unescaped into the JSON text that SendsPageNavigateWithTheUrlAlone expects, so it must
// hold no quote, backslash or other character that JSON escapes.
const std::string kUrl = "http://192.0.2.1/login.html?lang=en";

using TabEvent = std::pair<std::string, json::value>;
using TabEvents = std::vector<TabEvent>;

TabEvent lifecycle(const std::string& frameId, const std::string& loaderId, const std::string& name) {
  // Boost.JSON reads a braced list as an object when all its elements are pairs led by a string,
  // so these params become an object and not an array.
  return {"Page.lifecycleEvent", {{"frameId", frameId}, {"loaderId", loaderId}, {"name", name}, {"timestamp", 1.5}}};
}
TabEvent init(const std::string& frameId, const std::string& loaderId) { return lifecycle(frameId, loaderId, "init"); }
// Names neither frame nor loader, so its place among the other events is all that ties it to a
// document. The cases on early loads rest on this.
TabEvent load() { return {"Page.loadEventFired", {{"timestamp", 2.5}}}; }
// Equal requestId and loaderId make a request that is its own loader, which teaches the loader
// without an init. request("R1", "L1", ...) does not, and needs init("T1", "L1") beside it.
TabEvent request(const std::string& requestId, const std::string& loaderId, const std::string& frameId,
                 const std::string& type) {
  return {"Network.requestWillBeSent",
          {{"requestId", requestId},
           {"loaderId", loaderId},
           {"frameId", frameId},
           {"type", type},
           {"documentURL", kUrl},
           {"request", {{"url", kUrl}, {"method", "GET"}}}}};
}
// Carries no frame or loader, so it can be matched to a document by its request id alone. With
// canceled true the cases expect the step to end without a load; with false they send a load
// afterwards, and that load brings the error out.
TabEvent failed(const std::string& requestId, const std::string& errorText, bool canceled) {
  return {"Network.loadingFailed",
          {{"requestId", requestId}, {"errorText", errorText}, {"canceled", canceled}, {"type", "Document"}}};
}
// A frame without a parent is a top-level frame; the browser then leaves
// parentId out.
TabEvent frameNavigated(const std::string& frameId, const std::string& parentId) {
  // The loader id FL occurs in no other event here, so a case that moves to this frame still needs
  // an init to name the loader it goes on with.
  json::object frame{{"id", frameId},
                     {"loaderId", "FL"},
                     {"url", kUrl},
                     {"securityOrigin", "http://192.0.2.1"},
                     {"mimeType", "text/html"}};
  if (!parentId.empty()) frame["parentId"] = parentId;
  return {"Page.frameNavigated", {{"frame", frame}, {"type", "Navigation"}}};
}
TabEvent sameDocument(const std::string& frameId) {
  return {"Page.navigatedWithinDocument", {{"frameId", frameId}, {"url", kUrl + "#top"}}};
}

// Events may overtake the reply to the command that caused them. With eventsFirst the whole script
// arrives while the step has no reply yet.
enum class Order { replyFirst, eventsFirst };

// Answers Page.navigate with `reply`, sending `events` on the tab before or
// after it.
void scriptNavigation(FakeDevToolsPeer& peer, TabEvents events, Order order,
                      json::value reply = {{"frameId", "T1"}, {"loaderId", "L1"}}) {
  // The handler owns its copies of the script and the reply, because it runs when the command
  // arrives, after this function has returned.
  peer.on("Page.navigate",
          [events = std::move(events), order, reply = std::move(reply)](const Command& command, FakeDevToolsPeer& p) {
            // One of the two order checks holds, so the command gets exactly one reply. The loop
            // between them keeps the events in the order of the table.
            if (order == Order::replyFirst) p.reply(command, reply);
            for (const auto& [method, params] : events) p.event(method, params, "S1");
            if (order == Order::eventsFirst) p.reply(command, reply);
          });
}

// Runs the steps on a thread of their own, so that a step that never ends
// fails the test (with the session's cancellation) instead of hanging it.
Error runGuarded(FakeSession& s, std::vector<BrowserStep> steps) {
  // The session is captured by reference, which holds because get() below waits for the task
  // before this function returns.
  auto result = std::async(std::launch::async, [&s, steps = std::move(steps)] { return s.run(steps); });
  if (result.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the step did not end by itself";
    // ADD_FAILURE does not leave the function, so get() is still reached. Without the cancellation
    // it would block for as long as the step does.
    s.cancel();
  }
  return result.get();
}

// An Error converts to true when it holds a failure. The word for the empty one lets a table
// compare both kinds of outcome as plain strings.
std::string textOf(const Error& err) { return err ? err.text() : "success"; }

std::string orderName(Order order) { return order == Order::replyFirst ? "reply first" : "events first"; }

// Runs the twelve scripts in both orders, 24 sessions in all, against one expected text per
// script: the outcome must not depend on whether the reply or the events come first.
TEST(NavigationTest, EndsAsTheTrackedNavigationReports) {
  struct Case {
    std::string name;
    TabEvents events;
    std::string want;
  };
  // An ignored event is proved by what follows it. In the second case, a first load that counted
  // would end the step with success; the expected net::ERR_FAILED shows that it was passed over
  // and that the load after init reported R1's failure. In the last case R2 has replaced R1, so
  // the cancelled net::ERR_OLD does not end the step, and of R2's two failures the later one,
  // net::ERR_SECOND, is what the load reports.
  const Case cases[] = {
      {"init then load", {lifecycle("T1", "L1", "commit"), init("T1", "L1"), load()}, "success"},
      {"a load before init belongs to the old document",
       {load(), init("T1", "L1"), request("R1", "L1", "T1", "Document"), failed("R1", "net::ERR_FAILED", false),
        load()},
       "page load error net::ERR_FAILED"},
      {"a load after the loader is known but before init is ignored too",
       {request("R1", "R1", "T1", "Document"), load(), init("T1", "R1"), failed("R1", "net::ERR_FAILED", false),
        load()},
       "page load error net::ERR_FAILED"},
      {"a same-document navigation while learning ends it, whatever its frame", {sameDocument("F7")}, "success"},
      {"a same-document navigation once the loader is known does not",
       {init("T1", "L1"), sameDocument("T1"), request("R1", "L1", "T1", "Document"),
        failed("R1", "net::ERR_ABORTED", true)},
       "page load error net::ERR_ABORTED"},
      {"early events are replayed in arrival order, the teaching init included",
       {request("R1", "L1", "T1", "Document"), failed("R1", "net::ERR_X", false), init("T1", "L1"), load()},
       "page load error net::ERR_X"},
      {"a document request that is its own loader teaches without init and names the request",
       {request("R1", "R1", "T1", "Document"), failed("R1", "net::ERR_ABORTED", true)},
       "page load error net::ERR_ABORTED"},
      {"a failure that was not cancelled turns the load after init into an error",
       {request("R1", "R1", "T1", "Document"), failed("R1", "net::ERR_X", false), init("T1", "R1"), load()},
       "page load error net::ERR_X"},
      {"an inner frame's navigation leaves the tracked frame",
       {frameNavigated("F2", "T1"), init("F2", "L2"), load(), init("T1", "L1"), request("R1", "L1", "T1", "Document"),
        failed("R1", "net::ERR_T1", true)},
       "page load error net::ERR_T1"},
      {"a top-level frame's navigation moves the tracked frame",
       {frameNavigated("F9", ""), init("T1", "L1"), load(), init("F9", "L9"), request("R9", "L9", "F9", "Document"),
        failed("R9", "net::ERR_F9", true)},
       "page load error net::ERR_F9"},
      {"requests of inner frames and of other kinds are not the document",
       {init("T1", "L1"), request("R5", "L5", "F2", "Document"), failed("R5", "net::ERR_INNER", true),
        request("R6", "L1", "T1", "Script"), failed("R6", "net::ERR_SCRIPT", true), load()},
       "success"},
      {"a later document request and a later failure replace the earlier",
       {init("T1", "L1"), request("R1", "L1", "T1", "Document"), request("R2", "L1", "T1", "Document"),
        failed("R1", "net::ERR_OLD", true), failed("R2", "net::ERR_FIRST", false),
        failed("R2", "net::ERR_SECOND", false), load()},
       "page load error net::ERR_SECOND"},
  };
  for (const Case& c : cases) {
    for (Order order : {Order::replyFirst, Order::eventsFirst}) {
      SCOPED_TRACE(c.name + ", " + orderName(order));
      FakeSession s;
      scriptNavigation(s.peer(), c.events, order);
      EXPECT_EQ(textOf(runGuarded(s, {openPage(kUrl)})), c.want);
    }
  }
}

TEST(NavigationTest, SendsPageNavigateWithTheUrlAlone) {
  FakeSession s;
  scriptNavigation(s.peer(), {init("T1", "L1"), load()}, Order::replyFirst);
  ASSERT_FALSE(runGuarded(s, {openPage(kUrl)}));
  std::vector<std::string> navigations;
  for (const std::string& raw : s.peer().receivedMessages()) {
    if (raw.find("Page.navigate") != std::string::npos) navigations.push_back(raw);
  }
  // The full text is compared, so the id, the session id and the member order are pinned along
  // with the params. Comparing the whole list also shows that the command was sent once.
  EXPECT_EQ(navigations,
            std::vector<std::string>{R"({"id":14,"sessionId":"S1","method":"Page.navigate","params":{"url":")" + kUrl +
                                     R"("}})"});
}

TEST(NavigationTest, TheCommandsOutcomeComesFirst) {
  struct Case {
    std::string name;
    // Gets the command itself, so a case decides freely what to send before and after the reply.
    std::function<void(const Command&, FakeDevToolsPeer&)> answer;
    std::string want;
  };
  const Case cases[] = {
      {"an error text ends it at once",
       [](const Command& c, FakeDevToolsPeer& p) {
         // No event follows, so the reply alone has to end the step; otherwise runGuarded would
         // report it after 30 seconds.
         p.reply(c, {{"frameId", "T1"}, {"loaderId", "L1"}, {"errorText", "net::ERR_NAME_NOT_RESOLVED"}});
       },
       "page load error net::ERR_NAME_NOT_RESOLVED"},
      {"an error text wins over events that already ended the wait",
       [](const Command& c, FakeDevToolsPeer& p) {
         // By itself this event would end the step with success. The error expected here shows
         // that the reply is still looked at afterwards.
         p.event("Page.navigatedWithinDocument", {{"frameId", "T1"}, {"url", kUrl}}, "S1");
         p.reply(c, {{"frameId", "T1"}, {"errorText", "net::ERR_BLOCKED_BY_CLIENT"}});
       },
       "page load error net::ERR_BLOCKED_BY_CLIENT"},
      {"an empty error text is no error",
       [](const Command& c, FakeDevToolsPeer& p) {
         p.reply(c, {{"frameId", "T1"}, {"loaderId", "L1"}, {"errorText", ""}});
         // Needed to end the step: an empty error text leaves it waiting for the navigation as
         // usual.
         p.event("Page.navigatedWithinDocument", {{"frameId", "T1"}, {"url", kUrl}}, "S1");
       },
       "success"},
      {"a failed command keeps the browser's error",
       [](const Command& c, FakeDevToolsPeer& p) { p.replyError(c, -32000, "Cannot navigate to invalid URL"); },
       "Cannot navigate to invalid URL (-32000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession s;
    s.peer().on("Page.navigate", c.answer);
    EXPECT_EQ(textOf(runGuarded(s, {openPage(kUrl)})), c.want);
  }
}

TEST(NavigationTest, CancellingTheSessionWhileWaitingEndsItWithContextCanceled) {
  FakeSession s;
  // The navigation starts but never loads.
  scriptNavigation(s.peer(), {init("T1", "L1")}, Order::replyFirst);
  Context run = s.runContext();
  // A child context of its own lets the test drop its listener without cancelling the run that the
  // step uses.
  auto [watching, stopWatching] = Context::withCancel(run);
  auto initSeen = std::make_shared<Signal>();
  // Attached before the step starts, so the init cannot pass unseen. The signal is shared because
  // the tab may hold the callback while the test still waits on it.
  listenTab(watching, [initSeen](const Delivery& d) {
    if (d.event && d.event->as<LifecycleEvent>()) initSeen->fire();
  });

  auto result = std::async(std::launch::async, [run] { return runSteps(run, {openPage(kUrl)}); });
  // Derived from the background context and not from the run, so the limit does not depend on the
  // session under test.
  auto [limit, endLimit] = Context::withTimeout(Context::background(), 30s);
  // Cancelling before the init has arrived could hit the command instead of the wait for the load,
  // which is what this test is about.
  ASSERT_TRUE(initSeen->wait(limit));
  stopWatching();
  s.cancel();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(textOf(result.get()), "context canceled");
  endLimit();
}

// The listener's context is a child of the run context it was given, so a
// value carried there stays alive exactly as long as the tab still holds
// the listener.
struct Marker {};

// Follows a shared marker through a weak pointer. Once the step and the local pointer are gone, a
// context still held somewhere is all that could keep the marker alive.
TEST(NavigationTest, TheListenerIsDetachedOnEveryWayOut) {
  struct Case {
    std::string name;
    std::function<void(const Command&, FakeDevToolsPeer&)> answer;
  };
  const Case cases[] = {
      {"success",
       [](const Command& c, FakeDevToolsPeer& p) {
         // The empty reply gives no frame or loader, so the events after it have to supply them.
         p.reply(c, json::object{});
         p.event("Page.lifecycleEvent", {{"frameId", "T1"}, {"loaderId", "L1"}, {"name", "init"}}, "S1");
         p.event("Page.loadEventFired", {{"timestamp", 1}}, "S1");
       }},
      {"load error",
       [](const Command& c, FakeDevToolsPeer& p) {
         // The request is its own loader and its failure is cancelled, so the navigation is over
         // before the reply, with neither init nor load.
         p.event("Network.requestWillBeSent",
                 {{"requestId", "R1"}, {"loaderId", "R1"}, {"frameId", "T1"}, {"type", "Document"}}, "S1");
         p.event("Network.loadingFailed", {{"requestId", "R1"}, {"errorText", "net::ERR_X"}, {"canceled", true}}, "S1");
         p.reply(c, json::object{});
       }},
      {"error text",
       [](const Command& c, FakeDevToolsPeer& p) {
         p.reply(c, {{"errorText", "net::ERR_X"}});
       }},
      {"failed command", [](const Command& c, FakeDevToolsPeer& p) { p.replyError(c, -32000, "no"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession s;
    s.peer().on("Page.navigate", c.answer);
    std::weak_ptr<Marker> marker;
    {
      auto held = std::make_shared<Marker>();
      marker = held;
      // The outcome is left unchecked, since three of the four cases end in an error by design.
      // When this statement ends, the step and its copy of the pointer are destroyed, and the
      // closing brace drops the last local one.
      runGuarded(s, {[held](const Context& run) { return openPage(kUrl)(run.withValue(held)); }});
    }
    // Events after the return, then a reply: each delivery walks the tab's
    // subscribers and drops those whose context has ended.
    s.peer().on("Page.bringToFront", [](const Command& command, FakeDevToolsPeer& p) {
      p.event("Page.lifecycleEvent", {{"frameId", "T1"}, {"loaderId", "L2"}, {"name", "init"}}, "S1");
      p.event("Page.navigatedWithinDocument", {{"frameId", "T1"}, {"url", kUrl}}, "S1");
      p.reply(command, json::object{});
    });
    // The peer sends its reply after both events, so when the command returns they have gone
    // through the tab ahead of it.
    ASSERT_FALSE(runGuarded(s, {[](const Context& run) { return sendCommand(run, "Page.bringToFront"); }}));
    EXPECT_TRUE(marker.expired());
  }
}

}  // namespace
}  // namespace portal
