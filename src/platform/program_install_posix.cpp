#include "platform/program_install.h"

#include "platform/environment.h"
#include "platform/path.h"

namespace portal {

std::string logonProgramPath(const std::string& executable) { return executable; }

std::string ownProgramFolder() {
  const std::optional<std::string> home = environmentVariable("HOME");
  // A path the user can read whatever the shell: "~" only where HOME is unknown.
  if (!home || !home->starts_with('/')) return "~/portal-login";
  return joinPath(*home, "portal-login");
}

}  // namespace portal
