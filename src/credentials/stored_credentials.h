#pragma once

#include <string>

#include "core/error.h"
#include "credentials/config.h"
#include "credentials/credential_source.h"

namespace portal {

// The user name and password that setup kept in the system's credential
// store for `portal` (the login page's address in force). The error when
// none are kept: "no stored credentials for <portal>; run portal-login
// --setup"; else the store's own, which say why it cannot be used. Any
// thread.
Result<Config> readStoredConfig(const std::string& portal);

// The store as a watcher that stays signed in reads it: named "the
// credential store" in its lines; credentials the gateway refused looked at
// again every 5 s, not every second, since each look is a call to another
// process; a store that cannot be used tried again after 30 s, doubling up
// to 10 minutes, since a locked keyring asks the user to unlock it at every
// try. Its own errors say what they are about, so they stand alone.
CredentialSource storedCredentialsSource();

}  // namespace portal
