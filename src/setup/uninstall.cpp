#include "setup/uninstall.h"

#include <string>
#include <string_view>

#include "login/fatal.h"
#include "platform/console.h"
#include "platform/executable_path.h"
#include "platform/logon_entry.h"
#include "platform/path.h"

namespace portal {

namespace {

void say(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  writeStandardOutput(line);
}

}  // namespace

void runUninstall() {
  Result<bool> removed = removeLogonEntry();
  if (!removed.ok()) {
    say("The logon entry could not be removed: " + removed.error().text() +
        ". Delete it yourself if you no longer want it.");
    exitFailure();
  }
  if (removed.value()) {
    say("Removed the entry that signed you in at every logon: " + logonEntryLocation());
  } else {
    say("There is nothing to remove: setup wrote no logon entry (" + logonEntryLocation() + ").");
  }
  if (Result<std::string> executable = executablePath(); executable.ok()) {
    say("config.json is left where it is: " + joinPath(directoryOf(executable.value()), "config.json") +
        " (delete it yourself if you no longer need it).");
  }
  exitSuccess();
}

}  // namespace portal
