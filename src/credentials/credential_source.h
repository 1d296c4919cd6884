#pragma once

#include <chrono>
#include <string>

namespace portal {

// Where the watcher's credentials are kept, as its lines name it, and how
// often it reads them again. The defaults are config.json's: a local file,
// looked at every second.
struct CredentialSource {
  std::string name = "config.json";
  // What goes before the reason in the line that says they cannot be read.
  std::string troublePrefix = "cannot use config.json: ";
  // While they are the ones the gateway refused.
  std::chrono::seconds lookInterval{1};
  // While they cannot be read: after the first pause, doubling up to the
  // longest; a pause longer than the look interval is said in the line.
  std::chrono::seconds firstTroublePause{1};
  std::chrono::seconds longestTroublePause{1};
};

}  // namespace portal
