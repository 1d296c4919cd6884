#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace portal {

// The user's portal credentials kept in the system's credential store
// rather than in config.json, one entry per portal page address (e.g.
// "http://192.168.1.1:8090/httpclient.html"): Windows Credential Manager on
// Windows, the keyring behind the Secret Service elsewhere. Texts are UTF-8
// both ways and come back byte for byte. The password never appears in an
// error text. Where the keyring is locked, a call asks the desktop to
// prompt the user to unlock it and waits for the answer. Any thread.

// The user name and password kept for one portal.
struct StoredCredentials {
  std::string username;
  std::string password;
};

// What is kept for `portal`: nothing when nothing is. The errors say plainly
// why the store cannot be used.
Result<std::optional<StoredCredentials>> readStoredCredentials(const std::string& portal);

// Keeps `credentials` for `portal`, replacing what was kept for it.
Error storeCredentials(const std::string& portal, const StoredCredentials& credentials);

// Whether storeCredentials can keep credentials now, told without writing
// any: no error when it can, else why not. On the Secret Service the
// keyring must have a default collection, where storeCredentials writes; a
// locked one is unlocked now (the desktop asks the user), and one left
// locked cannot be used. On Windows the logon session must let Credential
// Manager keep them on this computer across logons.
Error credentialStoreWritable();

// Removes what is kept for `portal`: true when something was removed, false
// when nothing was kept.
Result<bool> removeStoredCredentials(const std::string& portal);

// Removes what is kept for every portal, and nothing of other programs': how
// many entries were removed, 0 when nothing was kept.
Result<int> removeAllStoredCredentials();

// Where the user sees the entry for `portal` and can delete it, for messages.
std::string storedCredentialsLocation(const std::string& portal);

// Whether using the store may make the desktop ask for the keyring's
// password in a window of its own (the Secret Service, unlocking a locked
// keyring); Credential Manager never does.
bool credentialStoreMayAskForPassword();

}  // namespace portal
