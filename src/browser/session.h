#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "browser/browser_step.h"
#include "browser/protocol_message.h"
#include "browser/subscribers.h"
#include "core/context.h"
#include "core/error.h"

namespace portal {

class BrowserTab;

// The threads of a run, who owns each and what ends it:
//   - The caller's thread (in the program, the main thread) runs the steps,
//     one at a time, and blocks only on its own replies (or on a batch of
//     them it sent together) and on the mirror's lock. For the length of a
//     runSteps it runs the connection's loop in those waits.
//   - The connection's I/O thread runs the loop, which owns the protocol's
//     state: it writes commands, reads messages in arrival order, finds
//     each reply's call by its id, hands events to the subscribers and then
//     to the DOM mirror, and sends the mirror's document fetches. It sleeps
//     while the loop is lent to a thread that runs steps. Owned by the
//     connection; it ends when the connection closes, which the end of the
//     session brings about.
//   - The launch's waiter waits for the browser process to exit, then
//     removes its profile; the output reader reads the browser's output
//     until its DevTools address. Both are detached (see launch.cpp).
//   - While a deadline is pending, one thread ends contexts at their
//     deadlines (core/context.cpp).
// Owners: the session owns its connection, the connection its tabs and the
// calls awaiting replies; nothing points back up. The session's context
// carries the session until its cancel function, which ends the session,
// waits for the browser to be gone and for the I/O thread, and then lets
// the session, its connection and its tab go. The program itself exits
// without that tear-down: nothing it owns waits at exit.

// Creates a session from the launcher's context. Nothing starts until the
// first runSteps. The cancel function ends the session (the browser is
// killed) and waits until the browser has exited and its profile is gone.
std::pair<Context, Context::CancelFunc> newBrowserSession(const Context& launcherContext);

// On first use launches the browser, connects and attaches its initial tab;
// then runs `steps` in order with a run context that carries the tab.
// Returns the first error unchanged. Meanwhile the calling thread runs the
// connection's loop whenever it waits through a Context or a Condition, and
// only then: a step that sleeps any other way holds up every reply and event.
Error runSteps(const Context& sessionCtx, const std::vector<BrowserStep>& steps);

// Sends one command and waits for its reply. It goes to the tab when `ctx`
// carries one, else to the browser. A null `params` sends no "params" key.
// `result`, when given, receives the reply's "result". A call of a tab that
// was detached, or of a connection that was lost, fails with "context
// canceled".
Error sendCommand(const Context& ctx, const std::string& method, const boost::json::value& params = nullptr,
                  boost::json::value* result = nullptr);

// Sends the commands one after another without waiting in between, then
// waits for every reply: each one's "result" or error, in their order.
std::vector<Result<boost::json::value>> sendCommands(const Context& ctx, const std::vector<CommandCall>& calls);

// Registers a subscriber for the tab's events, bounded by `ctx`: the tab the
// context carries, else the session's. Registered when it returns; nothing
// happens before the tab exists.
void listenTab(const Context& ctx, std::function<void(const Delivery&)> callback);
// The same for browser-level events.
void listenBrowser(const Context& ctx, std::function<void(const Delivery&)> callback);

// The tab the run context carries, or null (also once it was detached).
std::shared_ptr<BrowserTab> tabOf(const Context& ctx);

}  // namespace portal
