#pragma once

#include <string>
#include <vector>

#include "browser/browser_step.h"
#include "browser/input.h"
#include "core/error.h"
#include "credentials/config.h"
#include "portal/portal_address.h"

namespace portal {

// The login form's user-name and password fields and its sign-in link.
inline constexpr const char* kUsernameField = R"sel(//input[@name="username"])sel";
inline constexpr const char* kPasswordField = R"sel(//input[@name="password"])sel";
inline constexpr const char* kSubmitLink = R"sel(a[href="javascript:submitRequest()"])sel";

// The login script: open the page, wait for the user-name field, type both
// credentials and click the submit link. Sends nothing itself. Every field
// and the click are guarded by onPortalPage(url).
std::vector<BrowserStep> submit(const std::string& url, const Config& config);

// Lets the credentials be typed and the sign-in clicked only while the tab's
// document is the portal's own (isAtPortal): a page that moved elsewhere,
// through a redirect or the page's own doing, gets neither. Its error reads
// "the portal's page moved to <address>; not signing in there". It reads
// what the tab already knows of its frames and sends nothing.
InputGuard onPortalPage(std::string url);

// Whether `err` is onPortalPage's.
bool isPageMoved(const Error& err);

}  // namespace portal
