#pragma once

#include <string>
#include <vector>

namespace portal {

// The addresses of the system's default gateways, as text for an address
// bar: IPv4 first, then IPv6, each family by route metric, lowest first,
// each address once. IPv6 gateways known only by a link-local address are
// left out (see default_gateway_rules.h). Never fails: a table that cannot
// be read gives nothing. Any thread.
std::vector<std::string> defaultGateways();

}  // namespace portal
