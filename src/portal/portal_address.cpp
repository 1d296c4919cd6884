#include "portal/portal_address.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "core/format.h"
#include "core/utf8.h"
#include "platform/ip_address_rules.h"

namespace portal {

namespace {

constexpr std::uint16_t kPortalPort = 8090;
constexpr std::string_view kLoginPagePath = "/httpclient.html";

// The reasons below go after `invalid portal address "...": `.
Error refused(std::string reason) { return Error::make(std::move(reason)); }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

Error notAHost(std::string_view host) {
  std::string reason = quote(host) + " is not a host name or IP address";
  if (std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    reason += " (give a name in another script in its xn-- form)";
  }
  return refused(std::move(reason));
}

// A DNS name: labels of 1 to 63 letters, digits and hyphens, neither
// starting nor ending with a hyphen, with single dots between, 253
// characters at most.
bool isHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  for (;;) {
    const std::size_t dot = std::min(name.find('.'), name.size());
    const std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!isAsciiLetter(c) && !isDigit(c) && c != '-') return false;
    }
    if (dot == name.size()) return true;
    name.remove_prefix(dot + 1);
  }
}

// The host as a browser writes it.
Result<std::string> hostOf(std::string_view host) {
  if (host.empty()) return refused("it has no host");
  if (host.front() == '[') {
    const std::optional<Ipv6Address> address =
        host.size() > 2 && host.back() == ']' ? parseIpv6(host.substr(1, host.size() - 2)) : std::nullopt;
    if (!address) return notAHost(host);
    if (isLinkLocal(*address)) {
      return refused("the link-local address " + quote(host) +
                     " cannot be used: a browser cannot say which interface it is on");
    }
    // Appended piece by piece: g++ 12's optimiser warns of an overlap that
    // cannot happen in operator+ on a temporary string.
    std::string bracketed = "[";
    bracketed += ipv6Text(*address);
    bracketed += ']';
    return bracketed;
  }
  // Browsers read a name that ends in a number, decimal or hex, as an IPv4
  // address in any of several forms; only the dotted quad means the same
  // to every reader.
  const std::size_t lastDot = host.rfind('.');
  const std::string_view lastLabel = lastDot == std::string_view::npos ? host : host.substr(lastDot + 1);
  const bool numeric = !lastLabel.empty() && (std::all_of(lastLabel.begin(), lastLabel.end(), isDigit) ||
                                              lastLabel.starts_with("0x") || lastLabel.starts_with("0X"));
  if (numeric) {
    if (!parseIpv4(host)) return notAHost(host);
    return std::string(host);
  }
  if (!isHostName(host)) return notAHost(host);
  return lowerCase(host);
}

Result<std::uint16_t> portOf(std::string_view port) {
  unsigned value = 0;
  for (char c : port) {
    if (!isDigit(c)) return refused("the port must be a number from 1 to 65535");
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) break;
  }
  if (port.empty() || value == 0 || value > 65535) return refused("the port must be a number from 1 to 65535");
  return static_cast<std::uint16_t>(value);
}

// "host", "host:port", "[ipv6]" or "[ipv6]:port", written as a browser
// writes it, without the port when it is the scheme's own.
Result<std::string> authorityOf(std::string_view authority, std::string_view scheme, std::uint16_t defaultPort) {
  if (authority.find('@') != std::string_view::npos) {
    return refused("a user name or password (\"user@\") cannot be part of it");
  }
  std::string_view host = authority;
  std::optional<std::string_view> port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close != std::string_view::npos && close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return notAHost(authority);
      host = authority.substr(0, close + 1);
      port = authority.substr(close + 2);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    if (authority.find(':', colon + 1) != std::string_view::npos) {
      if (parseIpv6(authority)) return refused("an IPv6 address must be in brackets, as in [fd00::1]");
      return notAHost(authority);
    }
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }

  Result<std::string> text = hostOf(host);
  if (!text.ok()) return text;
  std::uint16_t number = defaultPort;
  if (port) {
    Result<std::uint16_t> given = portOf(*port);
    if (!given.ok()) return given.error();
    number = given.value();
  }
  const std::uint16_t schemePort = scheme == "https" ? 443 : 80;
  if (number != schemePort) {
    text.value() += ':';
    text.value() += std::to_string(number);
  }
  return text;
}

// What a browser leaves as it is in a path and a query: letters, digits,
// "-._~!$&'()*+,;=:@/?" and %-escapes.
Error checkPathAndQuery(std::string_view text) {
  static constexpr std::string_view kPunctuation = "-._~!$&'()*+,;=:@/?";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
        return refused("a \"%\" must begin an escape of two hex digits, as in %20");
      }
      continue;
    }
    if (isAsciiLetter(c) || isDigit(c) || kPunctuation.find(c) != std::string_view::npos) continue;
    return refused("the character " + quoteRune(decodeRune(text.substr(i)).rune) + " must be written %-escaped");
  }
  // A browser resolves such segments, so the page's address would differ.
  std::string_view path = text.substr(0, text.find('?'));
  while (!path.empty()) {
    path.remove_prefix(1);  // the slash
    const std::size_t end = std::min(path.find('/'), path.size());
    const std::string segment = lowerCase(path.substr(0, end));
    if (segment == "." || segment == ".." || segment == "%2e" || segment == ".%2e" || segment == "%2e." ||
        segment == "%2e%2e") {
      return refused("the path must not have \".\" or \"..\" segments");
    }
    path.remove_prefix(end);
  }
  return Error();
}

Result<std::string> pageAddress(std::string_view given) {
  if (given.empty()) return refused("it is empty");
  if (std::any_of(given.begin(), given.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7F'; })) {
    return refused("it holds a space or a control character");
  }
  if (!isValidUtf8(given)) return refused("it is not valid UTF-8");

  const std::size_t schemeEnd = given.find("://");
  if (schemeEnd == std::string_view::npos) {
    if (given.find_first_of("/?#") != std::string_view::npos) {
      return refused("an address with a path must begin with http:// or https://");
    }
    Result<std::string> authority = authorityOf(given, "http", kPortalPort);
    if (!authority.ok()) return authority;
    return "http://" + authority.value() + std::string(kLoginPagePath);
  }

  const std::string scheme = lowerCase(given.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return refused("only http:// and https:// addresses can be used");
  const std::string_view rest = given.substr(schemeEnd + 3);
  if (rest.find('#') != std::string_view::npos) return refused("a fragment (\"#...\") cannot be part of it");
  const std::size_t pathStart = std::min(rest.find_first_of("/?"), rest.size());
  Result<std::string> authority = authorityOf(rest.substr(0, pathStart), scheme, scheme == "https" ? 443 : 80);
  if (!authority.ok()) return authority;
  const std::string_view pathAndQuery = rest.substr(pathStart);
  if (Error err = checkPathAndQuery(pathAndQuery)) return err;
  return scheme + "://" + authority.value() + (pathAndQuery.starts_with('/') ? "" : "/") + std::string(pathAndQuery);
}

// Where an address's document comes from: its scheme, host and port.
struct Origin {
  std::string scheme;
  std::string host;
  unsigned port = 0;
};

// The origin of an http:// or https:// address, read as a browser writes
// it; nothing for any other.
std::optional<Origin> originOf(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  Origin origin;
  origin.scheme = lowerCase(url.substr(0, schemeEnd));
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  std::string_view authority = url.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // What stands before an "@" is a user name, not the host.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::size_t hostEnd = authority.starts_with('[') ? authority.find(']') + 1 : authority.rfind(':');
  std::string_view port;
  if (hostEnd != std::string_view::npos && hostEnd < authority.size()) {
    if (authority[hostEnd] != ':') return std::nullopt;
    port = authority.substr(hostEnd + 1);
    authority = authority.substr(0, hostEnd);
  }
  origin.host = lowerCase(authority);
  if (origin.host.empty()) return std::nullopt;
  if (port.empty()) {
    origin.port = origin.scheme == "https" ? 443 : 80;
  } else {
    Result<std::uint16_t> number = portOf(port);
    if (!number.ok()) return std::nullopt;
    origin.port = number.value();
  }
  return origin;
}

}  // namespace

Result<std::string> portalAddress(std::string_view given) {
  Result<std::string> address = pageAddress(given);
  if (!address.ok()) return Error::make("invalid portal address " + quote(given) + ": " + address.error().text());
  return address;
}

std::string portalUrl() {
  std::string url = "http://" PORTAL_HOST ":";
  url += std::to_string(kPortalPort);
  url += kLoginPagePath;
  return url;
}

bool isAtPortal(std::string_view portalUrl, std::string_view documentUrl) {
  const std::optional<Origin> portal = originOf(portalUrl);
  const std::optional<Origin> document = originOf(documentUrl);
  if (!portal || !document || portal->host != document->host) return false;
  if (portal->scheme == document->scheme) return portal->port == document->port;
  // A gateway may send its page's visitors on to its https:// page, on a
  // port of its own.
  return portal->scheme == "http" && document->scheme == "https";
}

bool isBuiltInPortal(std::string_view given) {
  const Result<std::string> address = portalAddress(given);
  return address.ok() && address.value() == portalUrl();
}

}  // namespace portal
