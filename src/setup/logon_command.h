#pragma once

#include <string>
#include <vector>

namespace portal {

// The command that keeps the user signed in from every logon: the program
// that runs at logon beside `executable` (logonProgramPath), then
// "--stay-signed-in", then "--portal" and `portalUrl` unless it is the
// built-in page, then "--stored-credentials" when the credentials are kept
// in the system's credential store. Any thread.
std::vector<std::string> logonCommand(const std::string& executable, const std::string& portalUrl,
                                      bool storedCredentials);

// The one-shot run of `executable` with the same portal and credentials:
// the options of logonCommand after "--stay-signed-in". Any thread.
std::vector<std::string> signInCommand(const std::string& executable, const std::string& portalUrl,
                                       bool storedCredentials);

}  // namespace portal
