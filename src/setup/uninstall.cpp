#include "setup/uninstall.h"

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/credential_store.h"
#include "platform/executable_path.h"
#include "platform/file.h"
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

int runUninstall() {
  Result<bool> removed = removeLogonEntry();
  if (!removed.ok()) {
    say("The logon entry could not be removed: " + removed.error().text() +
        ". Delete it yourself if you no longer want it.");
    return 1;
  }
  if (removed.value()) say("Removed the entry that signed you in at every logon: " + logonEntryLocation());
  // Whatever portal setup kept them for.
  Result<int> forgotten = removeAllStoredCredentials();
  if (!forgotten.ok()) {
    say("Any user name and password kept in the system's credential store are left there: " + forgotten.error().text() +
        ".");
  } else if (forgotten.value() > 0) {
    say("Removed the user name and password kept in the system's credential store.");
  }
  if (!removed.value() && !(forgotten.ok() && forgotten.value() > 0)) {
    say("There is nothing to remove: setup wrote no logon entry (" + logonEntryLocation() + ")" +
        (forgotten.ok() ? " and keeps no user name or password in the system's credential store." : "."));
  }
  if (Result<std::string> executable = executablePath(); executable.ok()) {
    const std::string config = joinPath(directoryOf(executable.value()), "config.json");
    if (!nothingAt(config)) {
      say("config.json is left where it is: " + config + " (delete it yourself if you no longer need it).");
    }
  }
  return 0;
}

}  // namespace portal
