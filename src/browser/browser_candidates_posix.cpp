/*
 * Serves Linux and macOS from one list with no platform check: bare command names come first, then
 * absolute paths, and an entry meant for the other system is just one more miss.
 */
#include "browser/browser_candidates.h"

namespace portal {

std::vector<std::string> browserCandidates() {
  return {
      "google-chrome",
      "google-chrome-stable",
      "chromium",
      "chromium-browser",
      "/usr/bin/google-chrome",
      "/opt/google/chrome/chrome",
      "/usr/bin/chromium",
      "/snap/bin/chromium",
      "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
      "/Applications/Chromium.app/Contents/MacOS/Chromium",
  };
}

// Snap's Chromium is among the usual candidates already.
std::vector<std::string> fallbackBrowserCandidates() { return {"microsoft-edge-stable", "microsoft-edge"}; }

}  // namespace portal
