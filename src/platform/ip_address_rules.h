#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portal {

// IP addresses as text, the same on every platform: the system's own
// conversions differ between platforms in what they accept and in how they
// write an address, and an address written here is compared with the one a
// browser shows. Nothing touches the network. Any thread.

using Ipv4Address = std::array<std::uint8_t, 4>;
using Ipv6Address = std::array<std::uint8_t, 16>;

// Four decimal numbers from 0 to 255 with dots between, none with a leading
// zero (which some readers take for octal). Nothing else is accepted.
std::optional<Ipv4Address> parseIpv4(std::string_view text);

// Eight groups of one to four hex digits with colons between, one "::" in
// place of one or more zero groups, and possibly a dotted IPv4 address in
// place of the last two groups. No zone ("%eth0"), no brackets.
std::optional<Ipv6Address> parseIpv6(std::string_view text);

std::string ipv4Text(const Ipv4Address& address);

// The short form that browsers write: hex digits in lower case without
// leading zeros, the longest run of two or more zero groups (the first of
// equally long runs) as "::", and never a dotted IPv4 tail.
std::string ipv6Text(const Ipv6Address& address);

// fe80::/10: such an address needs the interface it is on to be reached,
// which an address in a browser cannot name.
bool isLinkLocal(const Ipv6Address& address);

}  // namespace portal
