#pragma once

#include <string>

#include "browser/browser_step.h"
#include "core/context.h"

namespace portal {

// A step that navigates the tab's top-level frame to `url` and returns once
// the browser has reported the outcome: the new document fired its load
// event, the navigation stayed within the current document, or it failed
// ("page load error %s" with the browser's own text). It has no time limit
// of its own; it ends with the run's context at the latest.
BrowserStep openPage(std::string url);

// The address of the document that the tab's top-level frame shows, as the
// tab's mirror last heard of it; empty before it heard of any. Sends
// nothing. Any thread that runs a step.
std::string topDocumentUrl(const Context& run);

}  // namespace portal
