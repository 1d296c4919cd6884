#pragma once

#include <string>

#include <boost/json/value.hpp>

#include "core/context.h"

namespace portal {

// A browser session launched with the program's own switches (a visible
// window), not started until its first run, and cancelled (its browser
// ended, its threads joined, what it owns freed) by cancel() or when it
// goes. Needs a BrowserEnvironment. The test's thread only.
class VisibleBrowserSession {
 public:
  VisibleBrowserSession();
  ~VisibleBrowserSession() { cancel(); }
  VisibleBrowserSession(const VisibleBrowserSession&) = delete;
  VisibleBrowserSession& operator=(const VisibleBrowserSession&) = delete;

  const Context& session() const { return session_; }
  void cancel();

 private:
  Context session_ = Context::background();
  Context::CancelFunc cancel_;
};

// The page's value of `expression`, returned by value; a JSON text
// "error: ..." when the run fails. The test's thread only.
boost::json::value evaluateInPage(const Context& session, const std::string& expression);

}  // namespace portal
