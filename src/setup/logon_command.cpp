#include "setup/logon_command.h"

#include "platform/program_install.h"
#include "portal/portal_address.h"

namespace portal {

std::vector<std::string> logonCommand(const std::string& executable, const std::string& portalUrl,
                                      bool storedCredentials) {
  std::vector<std::string> command = {logonProgramPath(executable), "--stay-signed-in"};
  if (!isBuiltInPortal(portalUrl)) {
    command.emplace_back("--portal");
    command.push_back(portalUrl);
  }
  if (storedCredentials) command.emplace_back("--stored-credentials");
  return command;
}

}  // namespace portal
