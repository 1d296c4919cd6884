#pragma once

#include <string>

namespace portal {

// Where the program lives for the user who set it up.

// The program that runs at logon, beside `executable`: on Windows the
// windowless portal-loginw.exe, so that no console window opens at every
// logon; elsewhere `executable` itself.
std::string logonProgramPath(const std::string& executable);

// A folder of the user's own that the program can be put in when its own
// folder cannot be written, for messages: %LOCALAPPDATA%\portal-login on
// Windows, ~/portal-login elsewhere. Any thread.
std::string ownProgramFolder();

}  // namespace portal
