#include "platform/program_install.h"

#include "platform/environment.h"
#include "platform/path.h"

namespace portal {

std::string logonProgramPath(const std::string& executable) {
  return joinPath(directoryOf(executable), "portal-loginw.exe");
}

std::string ownProgramFolder() {
  const std::optional<std::string> local = environmentVariable("LOCALAPPDATA");
  if (!local || local->empty()) return "%LOCALAPPDATA%\\portal-login";
  return joinPath(*local, "portal-login");
}

}  // namespace portal
