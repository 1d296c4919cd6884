#pragma once

#include <string>
#include <vector>

namespace portal {

// Where a Chrome-family browser is usually found on this platform, most
// likely first; each is resolved like a command name.
std::vector<std::string> browserCandidates();

}  // namespace portal
