#include "platform/default_gateways.h"

// The IP helper declares its route tables only after the socket types.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <cstring>
#include <memory>

#include "platform/default_gateway_rules.h"
#include "platform/ip_address_rules.h"

namespace portal {

namespace {

struct MibTableDeleter {
  void operator()(void* table) const { ::FreeMibTable(table); }
};

// The metric Windows ranks a route by: the route's own plus its interface's.
// Without the interfaces' table (Wine has none) the route's own.
std::uint64_t effectiveMetric(const MIB_IPFORWARD_ROW2& route, const MIB_IPINTERFACE_TABLE* interfaces) {
  std::uint64_t metric = route.Metric;
  for (ULONG i = 0; interfaces != nullptr && i < interfaces->NumEntries; ++i) {
    const MIB_IPINTERFACE_ROW& onInterface = interfaces->Table[i];
    if (onInterface.Family == route.NextHop.si_family && onInterface.InterfaceLuid.Value == route.InterfaceLuid.Value) {
      metric += onInterface.Metric;
      break;
    }
  }
  return metric;
}

}  // namespace

std::vector<std::string> defaultGateways() {
  MIB_IPFORWARD_TABLE2* routes = nullptr;
  if (GetIpForwardTable2(AF_UNSPEC, &routes) != NO_ERROR) return {};
  const std::unique_ptr<MIB_IPFORWARD_TABLE2, MibTableDeleter> ownRoutes(routes);
  MIB_IPINTERFACE_TABLE* interfaces = nullptr;
  if (GetIpInterfaceTable(AF_UNSPEC, &interfaces) != NO_ERROR) interfaces = nullptr;
  const std::unique_ptr<MIB_IPINTERFACE_TABLE, MibTableDeleter> ownInterfaces(interfaces);

  std::vector<GatewayRoute> ipv4;
  std::vector<GatewayRoute> ipv6;
  for (ULONG i = 0; i < routes->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& route = routes->Table[i];
    if (route.DestinationPrefix.PrefixLength != 0) continue;
    if (route.NextHop.si_family == AF_INET) {
      Ipv4Address address{};
      std::memcpy(address.data(), &route.NextHop.Ipv4.sin_addr, address.size());
      if (address != Ipv4Address{}) ipv4.push_back({ipv4Text(address), effectiveMetric(route, interfaces)});
    } else if (route.NextHop.si_family == AF_INET6) {
      Ipv6Address address{};
      std::memcpy(address.data(), &route.NextHop.Ipv6.sin6_addr, address.size());
      // A link-local next hop is left out, as on Linux (default_gateway_rules.h).
      if (address != Ipv6Address{} && !isLinkLocal(address)) {
        ipv6.push_back({ipv6Text(address), effectiveMetric(route, interfaces)});
      }
    }
  }
  std::vector<std::string> gateways = gatewaysByMetric(std::move(ipv4));
  const std::vector<std::string> ipv6Gateways = gatewaysByMetric(std::move(ipv6));
  gateways.insert(gateways.end(), ipv6Gateways.begin(), ipv6Gateways.end());
  return gateways;
}

}  // namespace portal
