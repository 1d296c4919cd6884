#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "login/config.h"

namespace portal {

struct StaySignedInOptions {
  std::string portalUrl;
  // Reads config.json anew, by the same rules as at start.
  std::function<Result<Config>()> readConfig;
  // Writes one status line (never a password).
  std::function<void(std::string_view line)> say;
  // Called once, after the first outcome of a sign-in is known.
  std::function<void()> afterFirstOutcome;
};

// Signs in with the login script in a browser of `launcher`'s, then keeps
// the user signed in (see SignInWatch): waits for a portal that does not
// answer, reads the gateway's answer to each sign-in, signs in again in
// place when the gateway ends the session, leaves the page to a user who
// signed out there, and starts a new browser when one crashes. Says each
// change of state in a line. Returns success once the browser's window or
// the portal's tab is closed; an error only when the first browser could not
// be started or its tab attached, as the one-shot run would report it. The
// main thread.
Error staySignedIn(const Context& launcher, const Config& config, const StaySignedInOptions& options);

}  // namespace portal
