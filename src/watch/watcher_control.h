#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/error.h"

namespace portal {

// Other runs of the program reach the one watcher (--stay-signed-in) of
// this user on this machine through the user channel it serves under its
// instance lock's name.

// The name of the watcher's instance lock and of its channel.
inline constexpr const char* kWatcherName = "portal-login-stay-signed-in";

// The running watcher's status in one line, as --status prints it (e.g.
// "Signed in as jane at http://…, since 08:01."); nothing when none runs on
// this machine for this user; an error saying so plainly when one runs but
// cannot be asked (an older version without the channel, or no answer).
// Any thread.
Result<std::optional<std::string>> runningWatcherStatus();

// Asks the running watcher to end as closing its browser window does
// (the browser closes, the watcher exits with status 0), and waits, up to
// `limit`, until it has ended (its instance lock is free). True when one
// ran and has ended, false when none ran; an error when one runs and did
// not end (it could not be asked, or took longer than `limit`). Any thread.
Result<bool> stopRunningWatcher(std::chrono::milliseconds limit);

}  // namespace portal
