#pragma once

#include <string>
#include <vector>

#include "browser/browser_step.h"
#include "login/config.h"

namespace portal {

// The login page of the gateway's portal; the host is fixed at build time.
std::string portalUrl();

// The login script: open the page, wait for the user-name field, type both
// credentials and click the submit link. Sends nothing itself.
std::vector<BrowserStep> submit(const std::string& url, const Config& config);

}  // namespace portal
