#pragma once

#include <string>
#include <vector>

namespace portal {

// The options a run needs to sign in as setup chose when setup's settings
// cannot tell it: "--portal" and `portalUrl` unless it is the built-in
// page, then "--stored-credentials" when the credentials are kept in the
// system's credential store. Any thread.
std::vector<std::string> portalOptions(const std::string& portalUrl, bool storedCredentials);

// The command that keeps the user signed in from every logon: the program
// that runs at logon beside `executable` (logonProgramPath), then
// "--stay-signed-in", then `options` (none where the settings tell them).
// Any thread.
std::vector<std::string> logonCommand(const std::string& executable, const std::vector<std::string>& options);

// The one-shot run of `executable` with `options`. Any thread.
std::vector<std::string> signInCommand(const std::string& executable, const std::vector<std::string>& options);

}  // namespace portal
