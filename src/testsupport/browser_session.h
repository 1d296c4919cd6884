#pragma once

#include <string>

#include <boost/json/value.hpp>

#include "core/context.h"

namespace portal {

// A browser session launched with the program's own switches (a visible
// window), not started until its first run. Needs a BrowserEnvironment.
struct VisibleBrowserSession {
  Context session;
  Context::CancelFunc cancel;
};
VisibleBrowserSession newVisibleBrowserSession();

// The page's value of `expression`, returned by value; a JSON text
// "error: ..." when the run fails. The test's thread only.
boost::json::value evaluateInPage(const Context& session, const std::string& expression);

}  // namespace portal
