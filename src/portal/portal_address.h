#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// The login page's address for what a user gave as the portal, either
//  - a host with an optional ":port": an IPv4 address, an IPv6 address in
//    brackets or a DNS name, which becomes "http://HOST:8090/httpclient.html"
//    (or that port), or
//  - a whole http:// or https:// address with a host, and possibly a port,
//    a path and a query.
// The address comes back as a browser writes it, because the program
// compares it with the address the browser reports for its page: scheme and
// host in lower case, an IPv6 address in its short form, no port where it is
// the scheme's own (80 or 443), and "/" for an empty path. Anything a browser
// would read differently from how it is written is refused rather than
// guessed at: a user name or password ("user:pass@"), a fragment, blanks or
// control characters, characters that a browser escapes, "." and ".." path
// segments, numbers that are not dotted quads, link-local IPv6 addresses.
// Errors read `invalid portal address "<given>": <reason>`, with <given>
// quoted as quote() does. Any thread.
Result<std::string> portalAddress(std::string_view given);

// The login page of the gateway's portal built into the program:
// "http://<PORTAL_HOST>:8090/httpclient.html", the host fixed at build time.
std::string portalUrl();

// Whether a document at `documentUrl`, as the browser reports its address,
// is the portal's own for the login page `portalUrl` (as portalAddress()
// gives it): on the same host and port, at any path, or moved from http://
// to https:// on that host, on any port. Anything else (another host or
// port, another scheme, the browser's own pages) is somewhere the
// credentials must not be typed. Any thread.
bool isAtPortal(std::string_view portalUrl, std::string_view documentUrl);

// Whether `given` is a valid portal address that names the built-in page,
// so that no address needs to be given for it.
bool isBuiltInPortal(std::string_view given);

}  // namespace portal
