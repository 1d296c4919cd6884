#pragma once

#include <optional>
#include <string>

#include "setup/setup_actions.h"

namespace portal {

// The first run, --setup: a conversation on the console (or with lines from
// standard input when it is not a terminal) that finds the portal, asks
// for the user name and password, checks them by signing in in the browser,
// keeps them in the system's credential store (where one can be used, and
// the user agrees; without asking when `inStore`, from
// --stored-credentials) or in config.json beside the program and, if the
// user wants, sets up the entry that keeps them signed in from every logon.
// `givenPortal` (from --portal) is proposed first. Nothing is written
// before the check and the last question; a question ended by Ctrl-C or the
// end of the input ends the setup with "setup cancelled" and status 1, the
// check's window closed. Everything it does goes through `actions`.
//
// Returns the exit status: 0 once saved, or when the user chose to change
// nothing; 1 when nothing could be saved, or the setup was cancelled. The
// check's window may still be open and signed in then (kept, without every
// logon): it outlives the program as long as the process ends without
// tearing `actions` down. The main thread.
int runSetup(SetupActions& actions, const std::optional<std::string>& givenPortal, bool inStore);

}  // namespace portal
