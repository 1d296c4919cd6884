#include "browser/browser_candidates.h"

#include "platform/environment.h"
#include "platform/path.h"
#include "platform/registry.h"

namespace portal {

std::vector<std::string> browserCandidates() {
  // With USERPROFILE unset the per-user installs become relative paths.
  std::string profile = environmentVariable("USERPROFILE").value_or("");
  auto inProfile = [&](const char* rest) { return profile.empty() ? cleanPath(rest) : joinPath(profile, rest); };
  return {
      "chrome",
      "chrome.exe",
      R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)",
      R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
      inProfile(R"(AppData\Local\Google\Chrome\Application\chrome.exe)"),
      inProfile(R"(AppData\Local\Chromium\Application\chrome.exe)"),
  };
}

std::vector<std::string> fallbackBrowserCandidates() {
  std::vector<std::string> candidates;
  // Installers register their program's full path under App Paths, the
  // per-user install in HKCU, the machine-wide one in HKLM.
  auto addAppPaths = [&](const std::string& program) {
    for (RegistryRoot root : {RegistryRoot::currentUser, RegistryRoot::localMachine}) {
      std::optional<std::string> path =
          registryText(root, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\)" + program, "");
      if (!path) continue;
      // Some installers write the path in double quotes.
      if (path->size() >= 2 && path->front() == '"' && path->back() == '"') *path = path->substr(1, path->size() - 2);
      if (!path->empty()) candidates.push_back(*path);
    }
  };
  addAppPaths("chrome.exe");
  // Edge comes with every Windows 10 and 11.
  for (const char* programFiles : {"ProgramFiles(x86)", "ProgramFiles"}) {
    std::optional<std::string> folder = environmentVariable(programFiles);
    if (folder && !folder->empty()) candidates.push_back(joinPath(*folder, R"(Microsoft\Edge\Application\msedge.exe)"));
  }
  addAppPaths("msedge.exe");
  return candidates;
}

}  // namespace portal
