#include "platform/default_gateways.h"

#include "platform/default_gateway_rules.h"
#include "platform/file.h"

namespace portal {

// Linux lists its route tables under /proc; elsewhere the files are missing
// and there is nothing to propose.
std::vector<std::string> defaultGateways() {
  std::vector<std::string> gateways;
  if (Result<std::string> ipv4 = readWholeFile("/proc/net/route"); ipv4.ok()) {
    gateways = parseIpv4RouteTable(ipv4.value());
  }
  if (Result<std::string> ipv6 = readWholeFile("/proc/net/ipv6_route"); ipv6.ok()) {
    for (std::string& gateway : parseIpv6RouteTable(ipv6.value())) gateways.push_back(std::move(gateway));
  }
  return gateways;
}

}  // namespace portal
