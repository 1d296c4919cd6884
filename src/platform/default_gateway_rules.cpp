#include "platform/default_gateway_rules.h"

#include <algorithm>
#include <optional>

#include "platform/ip_address_rules.h"

namespace portal {

namespace {

constexpr std::uint64_t kRouteThroughGateway = 0x0002;  // RTF_GATEWAY

// The fields of one line, split at blanks.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  for (;;) {
    i = line.find_first_not_of(" \t", i);
    if (i == std::string_view::npos) return fields;
    const std::size_t end = std::min(line.find_first_of(" \t", i), line.size());
    fields.push_back(line.substr(i, end - i));
    i = end;
  }
}

// Calls `take` with the fields of each line of `listing`.
template <class Take>
void forEachLine(std::string_view listing, Take take) {
  while (!listing.empty()) {
    const std::size_t end = std::min(listing.find('\n'), listing.size());
    take(fieldsOf(listing.substr(0, end)));
    listing.remove_prefix(std::min(end + 1, listing.size()));
  }
}

// A number of at most `maxDigits` digits in `base` (10 or 16), all of `text`.
std::optional<std::uint64_t> numberIn(std::string_view text, int base, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// 32 hex digits, the address's bytes in order.
std::optional<Ipv6Address> ipv6Field(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  Ipv6Address address{};
  for (std::size_t i = 0; i < address.size(); ++i) {
    const std::optional<std::uint64_t> byte = numberIn(text.substr(i * 2, 2), 16, 2);
    if (!byte) return std::nullopt;
    address[i] = static_cast<std::uint8_t>(*byte);
  }
  return address;
}

}  // namespace

std::vector<std::string> gatewaysByMetric(std::vector<GatewayRoute> routes) {
  std::stable_sort(routes.begin(), routes.end(),
                   [](const GatewayRoute& a, const GatewayRoute& b) { return a.metric < b.metric; });
  std::vector<std::string> addresses;
  for (GatewayRoute& route : routes) {
    if (std::find(addresses.begin(), addresses.end(), route.address) == addresses.end()) {
      addresses.push_back(std::move(route.address));
    }
  }
  return addresses;
}

std::vector<std::string> parseIpv4RouteTable(std::string_view listing) {
  std::vector<GatewayRoute> routes;
  forEachLine(listing, [&](const std::vector<std::string_view>& fields) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    if (fields.size() < 8) return;
    const auto destination = numberIn(fields[1], 16, 8);
    const auto gateway = numberIn(fields[2], 16, 8);
    const auto flags = numberIn(fields[3], 16, 8);
    const auto metric = numberIn(fields[6], 10, 10);
    const auto mask = numberIn(fields[7], 16, 8);
    if (!destination || !gateway || !flags || !metric || !mask) return;
    if (*destination != 0 || *mask != 0 || (*flags & kRouteThroughGateway) == 0 || *gateway == 0) return;
    const Ipv4Address address{static_cast<std::uint8_t>(*gateway), static_cast<std::uint8_t>(*gateway >> 8),
                              static_cast<std::uint8_t>(*gateway >> 16), static_cast<std::uint8_t>(*gateway >> 24)};
    routes.push_back({ipv4Text(address), *metric});
  });
  return gatewaysByMetric(std::move(routes));
}

std::vector<std::string> parseIpv6RouteTable(std::string_view listing) {
  std::vector<GatewayRoute> routes;
  forEachLine(listing, [&](const std::vector<std::string_view>& fields) {
    // Destination, its prefix length, source, its prefix length, next hop,
    // metric, reference count, use count, flags, interface.
    if (fields.size() < 10) return;
    const auto destination = ipv6Field(fields[0]);
    const auto prefixLength = numberIn(fields[1], 16, 2);
    const auto nextHop = ipv6Field(fields[4]);
    const auto metric = numberIn(fields[5], 16, 8);
    if (!destination || !prefixLength || !nextHop || !metric) return;
    if (*destination != Ipv6Address{} || *prefixLength != 0 || *nextHop == Ipv6Address{} || isLinkLocal(*nextHop)) {
      return;
    }
    routes.push_back({ipv6Text(*nextHop), *metric});
  });
  return gatewaysByMetric(std::move(routes));
}

}  // namespace portal
