#pragma once

namespace portal {

// --uninstall: ends the program that keeps the user signed in, if one
// runs, then removes the logon entry that setup wrote (only ours), what it
// kept in the credential store and its settings; says each, or that there
// was nothing to remove, and says where config.json is, which stays. An
// entry that is not ours is left and said, and the rest removed all the
// same. Returns the exit status: 0 unless the entry or the settings could
// not be removed. The main thread.
int runUninstall();

}  // namespace portal
