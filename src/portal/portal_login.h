#pragma once

#include <string>
#include <vector>

#include "browser/browser_step.h"
#include "browser/input.h"
#include "core/error.h"
#include "credentials/config.h"
#include "portal/portal_address.h"
#include "portal/portal_page.h"

namespace portal {

// The login scripts: the steps that sign in at the portal's login page at
// `url`. They send nothing themselves. Every field and the click are guarded
// by onPortalPage(url).

// Opens the login page afresh and waits until its user-name field is shown
// and drawn.
std::vector<BrowserStep> openLoginPage(const std::string& url);

// The first sign-in, and the one-shot run's: openLoginPage, then both
// credentials typed and the sign-in link clicked.
std::vector<BrowserStep> submit(const std::string& url, const Config& config);

// The sign-in again in the page as it stands: waits for the form, empties
// both fields (the page keeps what they held), types both credentials and
// clicks the sign-in link.
std::vector<BrowserStep> submitAgain(const std::string& url, const Config& config);

// Lets the credentials be typed and the sign-in clicked only while the tab's
// document is the portal's own (isAtPortal): a page that moved elsewhere,
// through a redirect or the page's own doing, gets neither. Its error reads
// "the portal's page moved to <address>; not signing in there". It reads
// what the tab already knows of its frames and sends nothing.
InputGuard onPortalPage(std::string url);

// Whether `err` is onPortalPage's.
bool isPageMoved(const Error& err);

}  // namespace portal
