/*
 * Opens a browser session with the headless flag set to false, and evaluates JavaScript in a
 * session's page, handing the result back as JSON.
 */
#include "testsupport/browser_session.h"

#include <utility>

#include <boost/json.hpp>

#include "browser/launch.h"
#include "browser/session.h"

namespace portal {

namespace json = boost::json;

VisibleBrowserSession::VisibleBrowserSession() {
  auto options = defaultLaunchFlags();
  options.push_back(launchFlag("headless", false));
  auto [launcher, cancelLauncher] = newBrowserLauncher(Context::background(), options);
  auto [session, cancel] = newBrowserSession(launcher);
  session_ = session;
  cancel_ = cancel;
}

void VisibleBrowserSession::cancel() {
  // The member is emptied before the call, so a second cancel, even one made from within the
  // first, does nothing.
  if (cancel_) std::exchange(cancel_, nullptr)();
}

json::value evaluateInPage(const Context& session, const std::string& expression) {
  json::value answer;
  Error err = runSteps(session, {[&](const Context& run) {
                         return sendCommand(run, "Runtime.evaluate",
                                            json::object{{"expression", expression}, {"returnByValue", true}}, &answer);
                       }});
  // Failure comes back as an ordinary string, so callers must look for the "error: " prefix.
  if (err) return json::string("error: " + err.text());
  // A result such as undefined carries no "value" and becomes JSON null, just like a real null.
  const json::value* value = answer.at("result").as_object().if_contains("value");
  return value ? *value : json::value();
}

}  // namespace portal
