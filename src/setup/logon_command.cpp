#include "setup/logon_command.h"

#include "platform/program_install.h"
#include "portal/portal_address.h"

namespace portal {

std::vector<std::string> signInCommand(const std::string& executable, const std::string& portalUrl,
                                       bool storedCredentials) {
  std::vector<std::string> command = {executable};
  if (!isBuiltInPortal(portalUrl)) {
    command.emplace_back("--portal");
    command.push_back(portalUrl);
  }
  if (storedCredentials) command.emplace_back("--stored-credentials");
  return command;
}

std::vector<std::string> logonCommand(const std::string& executable, const std::string& portalUrl,
                                      bool storedCredentials) {
  std::vector<std::string> command = signInCommand(logonProgramPath(executable), portalUrl, storedCredentials);
  command.insert(command.begin() + 1, "--stay-signed-in");
  return command;
}

}  // namespace portal
