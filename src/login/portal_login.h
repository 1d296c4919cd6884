#pragma once

#include <string>
#include <vector>

#include "browser/browser_step.h"
#include "login/config.h"

namespace portal {

// The login form's user-name and password fields and its sign-in link.
inline constexpr const char* kUsernameField = R"sel(//input[@name="username"])sel";
inline constexpr const char* kPasswordField = R"sel(//input[@name="password"])sel";
inline constexpr const char* kSubmitLink = R"sel(a[href="javascript:submitRequest()"])sel";

// The login page of the gateway's portal; the host is fixed at build time.
std::string portalUrl();

// The login script: open the page, wait for the user-name field, type both
// credentials and click the submit link. Sends nothing itself.
std::vector<BrowserStep> submit(const std::string& url, const Config& config);

}  // namespace portal
