#include "setup/logon_command.h"

#include "platform/program_install.h"
#include "portal/portal_address.h"

namespace portal {

std::vector<std::string> portalOptions(const std::string& portalUrl, bool storedCredentials) {
  std::vector<std::string> options;
  if (!isBuiltInPortal(portalUrl)) {
    options.emplace_back("--portal");
    options.push_back(portalUrl);
  }
  if (storedCredentials) options.emplace_back("--stored-credentials");
  return options;
}

std::vector<std::string> logonCommand(const std::string& executable, const std::vector<std::string>& options) {
  std::vector<std::string> command = {logonProgramPath(executable), "--stay-signed-in"};
  command.insert(command.end(), options.begin(), options.end());
  return command;
}

std::vector<std::string> signInCommand(const std::string& executable, const std::vector<std::string>& options) {
  std::vector<std::string> command = {executable};
  command.insert(command.end(), options.begin(), options.end());
  return command;
}

}  // namespace portal
