#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace portal {

// Where the program's own lines go, its fatal line and its status lines:
// standard error when the program started with one; otherwise (a windowless
// program run by the system) portal-login.log beside the executable, or,
// when that cannot be written (a folder such as Program Files), the same
// name in the user's own state folder: %LOCALAPPDATA%\portal-login on
// Windows, $XDG_STATE_HOME/portal-login or ~/.local/state/portal-login
// elsewhere. The log starts afresh once it is past 64 KiB.

// Decides where lines go, once, and keeps the standard streams' numbers
// taken (settleStandardStreams). Main thread, first thing in main.
void startProgramLog();

// Writes timeStampedLine(message) there. Nothing is said when it cannot be
// written: there is nowhere left to say it. Any thread.
void reportLine(std::string_view message);

// The log file, for the user to open: the one beside the executable when it
// is there, else the user's own; nothing when the lines go to standard
// error. Any thread.
std::optional<std::string> programLogFile();

}  // namespace portal
