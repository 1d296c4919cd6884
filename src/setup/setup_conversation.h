#pragma once

#include <optional>
#include <string>

namespace portal {

// The first run, --setup: a conversation on the console (or with lines from
// standard input when it is not a terminal) that finds the portal, asks
// for the user name and password, checks them by signing in in the browser,
// keeps them in the system's credential store (where one can be used, and
// the user agrees; without asking when `inStore`, from
// --stored-credentials) or in config.json beside the program and, if the
// user wants, sets up the entry that keeps them signed in from every logon.
// `givenPortal` (from --portal) is proposed first. Nothing is written before the check and the
// last question; a question ended by Ctrl-C or the end of the input ends
// the run with "setup cancelled" and status 1. It never returns: a browser
// left signed in must outlive the program, so nothing is torn down. The
// main thread.
[[noreturn]] void runSetup(const std::optional<std::string>& givenPortal, bool inStore);

}  // namespace portal
