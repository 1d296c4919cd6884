#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "browser/browser_step.h"
#include "browser/subscribers.h"
#include "core/context.h"
#include "core/error.h"

namespace portal {

class BrowserTab;

// The threads of a run, who owns each and what ends it:
//   - The caller's thread (in the program, the main thread) runs the steps,
//     one at a time; every wait in a step ends with the run's context.
//   - The connection's I/O thread writes commands, reads messages in arrival
//     order and routes them: browser-level ones to the browser's subscribers,
//     a tab's to that tab's queue. Owned by the connection; it ends when the
//     connection closes, which the end of the session brings about.
//   - Per tab, the dispatcher thread hands each of the tab's replies and
//     events, in arrival order, to the tab's subscribers, then passes Page,
//     DOM and Runtime events on to the tracker thread, which applies them to
//     the DOM mirror. Both are owned by the tab and end with the session.
//   - Per tab, up to eight visibility workers run the checks of one lookup
//     side by side; started as lookups need them, owned by the tab, ended
//     with the session.
//   - The launch's waiter waits for the browser process to exit, then
//     removes its profile; the output reader reads the browser's output
//     until its DevTools address. Both are detached (see launch.cpp).
//   - A deadline's timer ends its context when the time is up; owned by that
//     context, it ends when the context ends or goes.
// Each owned thread is an OwnedThread, whose body waits on a context the
// owner ends.
// The session's cancel function ends the session, waits for the browser to
// be gone and then for the tab's and the connection's threads. The program
// itself exits without that tear-down: nothing it owns waits at exit.

// Creates a session from the launcher's context. Nothing starts until the
// first runSteps. The cancel function ends the session (the browser is
// killed) and waits until the browser has exited and its profile is gone.
std::pair<Context, Context::CancelFunc> newBrowserSession(const Context& launcherContext);

// On first use launches the browser, connects and attaches its initial tab;
// then runs `steps` in order with a run context that carries the tab.
// Returns the first error unchanged.
Error runSteps(const Context& sessionCtx, const std::vector<BrowserStep>& steps);

// Sends one command and waits for its reply. It goes to the tab when `ctx`
// carries one, else to the browser. A null `params` sends no "params" key.
// `result`, when given, receives the reply's "result".
Error sendCommand(const Context& ctx, const std::string& method, const boost::json::value& params = nullptr,
                  boost::json::value* result = nullptr);

// Registers a subscriber for the tab's replies and events, bounded by `ctx`.
// Before the tab exists it waits in a pending list.
void listenTab(const Context& ctx, std::function<void(const Delivery&)> callback);
// The same for browser-level events and replies.
void listenBrowser(const Context& ctx, std::function<void(const Delivery&)> callback);

// The tab the run context carries, or null.
std::shared_ptr<BrowserTab> tabOf(const Context& ctx);

}  // namespace portal
