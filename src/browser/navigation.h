#pragma once

#include <string>

#include "browser/browser_step.h"

namespace portal {

// A step that navigates the tab's top-level frame to `url` and returns once
// the browser has reported the outcome: the new document fired its load
// event, the navigation stayed within the current document, or it failed
// ("page load error %s" with the browser's own text). It has no time limit
// of its own; it ends with the run's context at the latest.
BrowserStep openPage(std::string url);

}  // namespace portal
