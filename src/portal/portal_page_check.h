#pragma once

#include <chrono>
#include <string>

#include "core/error.h"

namespace portal {

// Fetches the page at `url` (an http:// address as portalAddress() gives it)
// and tells whether it is a sign-in page the program can use: it answers 200
// with a page that holds an <input> named "username" and one named
// "password", the fields the sign-in types into. No redirect is followed and
// at most 1 MiB of answer is read, status line, headers and chunk framing
// included. All of it (lookup, connect, request, answer, however slowly it
// comes) is bounded by `limit`, except a host name's lookup that the
// system's resolver holds up: that one ends when the resolver gives up.
//
// Errors say what was tried and what came back, in plain words:
//   "no answer from 10.0.0.1:8090 within 5 s"
//   "10.0.0.1:8090 refused the connection"
//   "cannot reach 10.0.0.1:8090: <system's reason>"
//   "cannot look up <host>: <system's reason>"
//   "10.0.0.1:8090 closed the connection without an answer"
//   "10.0.0.1:8090 did not answer with a web page (<parser's reason>)"
//   "the page answered 404 Not Found"
//   "the page answered with a redirect to <location>" (a long location cut
//   short, ending in "...")
//   "the page is larger than 1 MiB"
//   "the page has no user-name and password fields" (or "no user-name
//   field", "no password field" when only one is missing)
// A https:// address cannot be fetched without the browser: the error is
// "an https:// address is checked only when signing in", and the caller
// treats the page as unchecked. Any thread; it blocks until it knows.
Error checkPortalPage(const std::string& url, std::chrono::milliseconds limit);

}  // namespace portal
