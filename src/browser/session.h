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
