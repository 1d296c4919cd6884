#pragma once

#include <chrono>
#include <string_view>

namespace portal {

// Whether the host of the login page's address `url` (as portalAddress()
// gives it) takes a TCP connection on the page's port within `limit`: a
// look at a network that was down that costs next to nothing, unlike
// loading the page. A host name that cannot be looked up, a refused
// connection and no answer within `limit` are all a no; so is an address
// that names no host and port. Any thread.
bool portalTakesConnections(std::string_view url, std::chrono::milliseconds limit);

}  // namespace portal
