#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace portal {

// The entry that starts this program at every logon of this user:
//  - Windows: the value "portal-login" under
//    HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, a
//    command line. The value's name is the program's, so a text value of
//    that name counts as ours; one of another type was not written here.
//  - Elsewhere: the autostart file portal-login.desktop in
//    $XDG_CONFIG_HOME/autostart (~/.config/autostart when the variable is
//    unset or not an absolute path), which carries "X-Portal-Login=1" to
//    mark it as ours: a file of that name without the mark (as one copied
//    by hand from the release archive) is someone else's.
// An entry that is not ours is never changed or removed; the functions
// below fail on it with "<location> is not an entry this program wrote;
// it is left as it is". Any thread, one at a time.

// Writes the entry that runs `command` (the program's full path, then its
// arguments), replacing ours, whole or not at all.
Error installLogonEntry(const std::vector<std::string>& command);

// Removes our entry: true when there was one, false when there was none.
Result<bool> removeLogonEntry();

// The command our entry runs, as the list it was written from; nothing
// when there is no entry.
Result<std::optional<std::vector<std::string>>> logonEntryCommand();

// Where the entry is, for messages: the file's path, or the registry key
// and value.
std::string logonEntryLocation();

}  // namespace portal
