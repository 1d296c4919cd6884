/*
 * Runs sessions against a fake DevTools peer that records what it receives and answers, stays
 * silent or breaks the connection as each test asks. The tests compare exact wire messages, error
 * texts and log lines, and check which thread delivers events and what is freed at the end.
 * Several send a command after an event and wait for its reply: messages are handled in arrival
 * order, so the event has been dealt with by then. The dial and tear-down tests supply a launcher
 * of their own instead of using FakeSession.
 */
#include "browser/session.h"

#include <atomic>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "browser/launch.h"
#include "browser/tab.h"
#include "core/sync.h"
#include "testsupport/fake_session.h"

namespace portal {
namespace {

namespace json = boost::json;
using std::chrono::milliseconds;

// The first two commands go to the browser and carry no session ID; from id 3 on they go to the
// attached tab, S1. Other tests add to the length of this list to count messages, so a new
// start-up command belongs here too.
const std::vector<std::string> kAttachWire = {
    R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})",
    R"({"id":2,"method":"Target.attachToTarget","params":{"targetId":"T1","flatten":true}})",
    R"({"id":3,"sessionId":"S1","method":"Runtime.enable"})",
    R"({"id":4,"sessionId":"S1","method":"Runtime.evaluate","params":{"expression":"self"}})",
    R"({"id":5,"sessionId":"S1","method":"Log.enable"})",
    R"({"id":6,"sessionId":"S1","method":"Network.enable","params":{}})",
    R"({"id":7,"sessionId":"S1","method":"Inspector.enable"})",
    R"({"id":8,"sessionId":"S1","method":"Page.enable"})",
    R"({"id":9,"sessionId":"S1","method":"DOM.enable","params":{}})",
    R"({"id":10,"sessionId":"S1","method":"CSS.enable"})",
    R"({"id":11,"sessionId":"S1","method":"Target.setDiscoverTargets","params":{"discover":true}})",
    R"({"id":12,"sessionId":"S1","method":"Target.setAutoAttach","params":{"autoAttach":true,"waitForDebuggerOnStart":false,"flatten":true}})",
    R"({"id":13,"sessionId":"S1","method":"Page.setLifecycleEventsEnabled","params":{"enabled":true}})",
};

TEST(SessionTest, AttachSendsTheStartUpConversationInOrder) {
  FakeSession s;
  ASSERT_FALSE(s.run());
  EXPECT_EQ(s.peer().receivedMessages(), kAttachWire);
  EXPECT_TRUE(s.peer().allFramesWereSingleMaskedText());

  auto handshake = s.peer().handshake();
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->method, "GET");
  EXPECT_EQ(handshake->target, "/devtools/browser/fake-id");
  EXPECT_EQ(handshake->version, 11u);
  // Collected as a list so that the order of the headers is compared as well as their names.
  std::vector<std::string> names;
  for (const auto& [name, value] : handshake->headers) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key", "Sec-WebSocket-Version"}));

  // Later runs only run their steps; ids go on from the same counter.
  ASSERT_FALSE(s.run({[](const Context& run) { return sendCommand(run, "Page.bringToFront"); }}));
  auto wire = s.peer().receivedMessages();
  ASSERT_EQ(wire.size(), kAttachWire.size() + 1);
  // The attach used ids 1 to 13, so this one has 14; a second attach would have added more
  // messages in between.
  EXPECT_EQ(wire.back(), R"({"id":14,"sessionId":"S1","method":"Page.bringToFront"})");
}

TEST(SessionTest, WaitsForAPageTargetIgnoringOtherKinds) {
  FakeSession s;
  s.peer().on("Target.setDiscoverTargets", [](const Command& c, FakeDevToolsPeer& peer) {
    peer.reply(c, json::object{});
    // The command arrives twice, first for the browser and later, with a session ID, as one of the
    // tab's enabling commands. Only the first is followed by target events.
    if (!c.sessionId.empty()) return;
    // The worker comes first and must be passed over. The page is then announced by a change
    // event, not a creation event, which attachTab accepts too.
    peer.event("Target.targetCreated", {{"targetInfo", {{"targetId", "W1"}, {"type", "service_worker"}}}});
    peer.event("Target.targetInfoChanged", {{"targetInfo", {{"targetId", "P9"}, {"type", "page"}}}});
  });
  ASSERT_FALSE(s.run());
  auto commands = s.peer().receivedCommands();
  ASSERT_GE(commands.size(), 2u);
  // The second command is the attach, so its parameters show which target was chosen.
  EXPECT_EQ(json::serialize(commands[1].params), R"({"targetId":"P9","flatten":true})");
}

// Errors from attaching and evaluating come back unchanged, while a failed enabling command is
// wrapped with its label. Each case needs a fresh session because the attach happens on first use.
TEST(SessionTest, ErrorRepliesAndEnableFailures) {
  struct Case {
    std::string failing;
    std::string want;
  };
  const Case cases[] = {
      {"Target.attachToTarget", "No target with given id found (-32602)"},
      {"Runtime.evaluate", "No target with given id found (-32602)"},
      {"Network.enable", "unable to execute *network.EnableParams: No target with given id found (-32602)"},
      {"Page.setLifecycleEventsEnabled",
       "unable to execute *page.SetLifecycleEventsEnabledParams: No target with given id found (-32602)"},
  };
  for (const auto& c : cases) {
    FakeSession s;
    s.peer().on(c.failing, [](const Command& cmd, FakeDevToolsPeer& peer) {
      peer.replyError(cmd, -32602, "No target with given id found");
    });
    Error err = s.run();
    EXPECT_EQ(err.text(), c.want) << c.failing;
  }
}

TEST(SessionTest, ProtocolErrorKeepsCodeAndMessage) {
  FakeSession s;
  s.peer().on("Page.reload", [](const Command& c, FakeDevToolsPeer& peer) { peer.replyError(c, -32000, "M"); });
  // The step returns the error as it is, and runSteps passes it on unwrapped, so code and message
  // can still be read apart from the text.
  Error err = s.run({[](const Context& run) { return sendCommand(run, "Page.reload", json::object{}); }});
  EXPECT_EQ(err.text(), "M (-32000)");
  ASSERT_TRUE(err.protocolInfo());
  EXPECT_EQ(err.protocolInfo()->code, -32000);
  EXPECT_EQ(err.protocolInfo()->message, "M");
}

TEST(SessionTest, LogsTroubleNobodyWaitsFor) {
  FakeSession s;
  ASSERT_FALSE(s.run());
  // Capturing starts after the attach, so start-up output does not count towards the lines below.
  testing::internal::CaptureStderr();
  s.peer().event("Browser.noSuchEvent", json::object{});                 // unknown browser event: logged
  s.peer().event("Page.noSuchEvent", json::object{}, "S1");              // unknown tab event: silent
  s.peer().event("Page.loadEventFired", json::object{}, "S-OTHER");      // unknown session: silent
  s.peer().sendText(R"({"params":{}})");                                 // neither id nor method: logged
  s.peer().event("Page.loadEventFired", {{"timestamp", "soon"}}, "S1");  // undecodable tab event: logged
  // A round trip after them, so that every line above has been handled.
  ASSERT_FALSE(s.run({[](const Context& run) { return sendCommand(run, "Page.bringToFront"); }}));
  std::this_thread::sleep_for(milliseconds(50));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ERROR: unknown command or event \"Browser.noSuchEvent\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: ignoring malformed incoming message (missing id or method): "), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: could not unmarshal event: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Page.noSuchEvent"), std::string::npos) << log;
  EXPECT_EQ(log.find("S-OTHER"), std::string::npos) << log;
  // Three of the five messages are to be logged, one line each. The total also catches output that
  // the searches above do not look for.
  std::size_t lines = 0;
  for (char ch : log) lines += ch == '\n';
  EXPECT_EQ(lines, 3u) << log;
}

TEST(SessionTest, SubscriberIsNotCalledAfterItsContextEnded) {
  FakeSession s;
  Context run = s.runContext();
  // Atomic because the callback may run on the connection's I/O thread while the test reads the
  // count here.
  std::atomic<int> calls{0};
  // A child of the run context: it still carries the tab, and it can be ended without ending the
  // run.
  auto [listenCtx, stop] = Context::withCancel(run);
  listenTab(listenCtx, [&calls](const Delivery& d) {
    if (d.event && d.event->method == "Page.loadEventFired") ++calls;
  });
  s.peer().event("Page.loadEventFired", {{"timestamp", 1}}, "S1");
  // The reply proves that the first event has been delivered. Without this round trip, stop()
  // could come first and the count would be 0.
  ASSERT_FALSE(sendCommand(run, "Page.bringToFront"));
  stop();
  s.peer().event("Page.loadEventFired", {{"timestamp", 2}}, "S1");
  // Gives the second event its chance to be delivered, wrongly, before the count is read.
  ASSERT_FALSE(sendCommand(run, "Page.bringToFront"));
  EXPECT_EQ(calls.load(), 1);
}

TEST(SessionTest, LosingTheConnectionCancelsWaitingSteps) {
  struct Case {
    const char* name;
    std::function<void(FakeDevToolsPeer&)> fault;
  };
  const Case cases[] = {
      {"close", [](FakeDevToolsPeer& p) { p.closeConnection(); }},
      {"drop", [](FakeDevToolsPeer& p) { p.dropConnection(); }},
      {"binary", [](FakeDevToolsPeer& p) { p.sendBinary("{}"); }},
      {"bad json", [](FakeDevToolsPeer& p) { p.sendText("{nope"); }},
  };
  for (const auto& c : cases) {
    FakeSession s;
    s.peer().on("Page.reload", [](const Command&, FakeDevToolsPeer&) {});  // never answered
    // Waits until the peer has the command, so that the fault strikes while the step is waiting
    // for its reply.
    std::thread fault([&] {
      s.peer().waitForMethod("Page.reload", milliseconds(5000));
      c.fault(s.peer());
    });
    Error err = s.run({[](const Context& run) { return sendCommand(run, "Page.reload", json::object{}); }});
    fault.join();
    EXPECT_EQ(err.text(), "context canceled") << c.name;
    EXPECT_TRUE(err.isCanceled()) << c.name;
    // A lost connection is not replaced: the session's context has ended, so a further run fails
    // before it does any work.
    EXPECT_EQ(s.run().text(), "context canceled") << c.name;
  }
}

// The thread that runs steps runs the connection's loop meanwhile, so the
// tab's events reach their subscribers on it. Its waits still wake for
// other threads; a run nested in a step, and a run on another thread at the
// same time, still get their replies; the cancel function ends a run whose
// reply never comes.
TEST(SessionTest, RunsShareTheLoopOfTheThreadThatRunsSteps) {
  FakeSession s;
  // Left unanswered here; the thread `other` replies by hand further down.
  s.peer().on("Page.reload", [](const Command&, FakeDevToolsPeer&) {});
  std::thread::id deliveredOn;
  Error nested;
  Error concurrent;
  std::thread other;
  Error err = s.run({[&](const Context& run) {
    listenTab(run, [&deliveredOn](const Delivery& d) {
      if (d.event && d.event->method == "Page.loadEventFired") deliveredOn = std::this_thread::get_id();
    });
    // Sent before the command below, so the event is delivered while this thread waits for the
    // reply.
    s.peer().event("Page.loadEventFired", {{"timestamp", 1}}, "S1");
    if (Error e = sendCommand(run, "Page.bringToFront")) return e;
    // A wake from a thread outside the loop reaches a wait that runs it.
    Signal fromOutside;
    std::thread outside([&fromOutside] {
      std::this_thread::sleep_for(milliseconds(50));
      fromOutside.fire();
    });
    // False would mean that the run ended first. The thread is joined before that is looked at,
    // because it refers to the local signal.
    const bool woken = fromOutside.wait(run);
    outside.join();
    if (!woken) return run.err();
    nested = runSteps(run, {[](const Context& r) { return sendCommand(r, "Page.bringToFront"); }});
    // Uses the session's context, not the run's, for a run on a second thread. The first run can
    // end only after this one has its reply, so the test would hang if the two had to take turns.
    other = std::thread([&s, &concurrent] {
      concurrent = runSteps(s.session(), {[](const Context& r) { return sendCommand(r, "Page.bringToFront"); }});
      // Only now is the first run's own call answered.
      s.peer().waitForMethod("Page.reload", milliseconds(5000));
      // The reply needs the id of the original command, which is looked up among those the peer
      // has recorded.
      for (const Command& c : s.peer().receivedCommands()) {
        if (c.method == "Page.reload") s.peer().reply(c, json::object{});
      }
    });
    return sendCommand(run, "Page.reload");
  }});
  other.join();
  EXPECT_FALSE(err) << err.text();
  EXPECT_FALSE(nested) << nested.text();
  EXPECT_FALSE(concurrent) << concurrent.text();
  // Events were delivered on the thread that called runSteps, which is also why the plain variable
  // needs no lock.
  EXPECT_EQ(deliveredOn, std::this_thread::get_id());

  s.peer().on("Page.reload", [](const Command&, FakeDevToolsPeer&) {});
  std::thread canceller([&s] {
    // Waiting for the method would match the earlier reload. Five messages follow the 13 of the
    // attach: the first run's two, the nested one, the concurrent one and this new reload, 18 in
    // all.
    s.peer().waitForMessages(kAttachWire.size() + 5, milliseconds(5000));
    s.cancel();
  });
  err = s.run({[](const Context& run) { return sendCommand(run, "Page.reload"); }});
  canceller.join();
  EXPECT_EQ(err.text(), "context canceled");
}

TEST(SessionTest, DialFailureNamesTheAddress) {
  auto launcher = std::make_shared<BrowserLauncher>();
  // Reports a successful launch at an address where the dial is expected to fail, with no process
  // behind it.
  launcher->launch = [](const Context&, const std::function<void()>&) -> Result<LaunchedBrowser> {
    return LaunchedBrowser{"ws://127.0.0.1:1/devtools/browser/x", nullptr};
  };
  auto [session, cancel] = newBrowserSession(Context::background().withValue(launcher));
  Error err = runSteps(session, {});
  // Only the beginning is compared, since the rest is the text of the underlying network error.
  // The next check makes sure that this error is kept as the cause.
  EXPECT_EQ(err.text().rfind("could not dial \"ws://127.0.0.1:1/devtools/browser/x\": ", 0), 0u) << err.text();
  EXPECT_FALSE(err.cause().ok());
}

// Nothing the session owns points back at it: once its cancel function has
// returned, the session, its tab and its connection (which holds the
// browser's process record) are gone, although a subscriber of the tab was
// still registered and the test still holds the session's context.
TEST(SessionTest, TheCancelFunctionFreesTheSessionItsTabAndItsConnection) {
  FakeDevToolsPeer peer;
  // Watches the process record without keeping it alive; `tab` below does the same for the tab.
  std::weak_ptr<BrowserProcess> record;
  auto launcher = std::make_shared<BrowserLauncher>();
  launcher->launch = [&](const Context&, const std::function<void()>& browserGone) -> Result<LaunchedBrowser> {
    // No real process will ever exit here, and the cancel function waits for this signal without a
    // limit, so it is fired at once.
    browserGone();
    auto process = std::make_shared<BrowserProcess>();
    record = process;
    return LaunchedBrowser{peer.url(), process};
  };
  auto [session, cancel] = newBrowserSession(Context::background().withValue(launcher));
  std::weak_ptr<BrowserTab> tab;
  ASSERT_FALSE(runSteps(session, {[&tab](const Context& run) {
                          tab = tabOf(run);
                          listenTab(run, [](const Delivery&) {});
                          return sendCommand(run, "Page.bringToFront");
                        }}));
  // Both must still be alive here, so that their expiry below can be put down to the cancel
  // function.
  EXPECT_FALSE(tab.expired());
  EXPECT_FALSE(record.expired());
  cancel();
  EXPECT_TRUE(tab.expired());
  EXPECT_TRUE(record.expired());
  // The test's context still has its handle, but an empty one, so the answer is "context canceled"
  // and not "invalid context".
  EXPECT_EQ(runSteps(session, {}).text(), "context canceled");
}

// The background context has no handle at all, which is the other of sessionOf's two failures.
TEST(SessionTest, RunStepsNeedsASession) { EXPECT_EQ(runSteps(Context::background(), {}).text(), "invalid context"); }

}  // namespace
}  // namespace portal
