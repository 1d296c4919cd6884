#include "browser/browser_candidates.h"

#include "platform/environment.h"
#include "platform/path.h"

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

}  // namespace portal
