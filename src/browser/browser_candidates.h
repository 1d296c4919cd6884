#pragma once

#include <string>
#include <vector>

namespace portal {

// Where a Chrome-family browser is usually found on this platform, most
// likely first; each is resolved like a command name.
std::vector<std::string> browserCandidates();

// Other Chromium-family browsers that speak the same DevTools protocol and
// take the same switches, tried only when every usual candidate misses;
// each is resolved the same way.
std::vector<std::string> fallbackBrowserCandidates();

}  // namespace portal
