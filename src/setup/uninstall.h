#pragma once

namespace portal {

// --uninstall: removes the logon entry that setup wrote (only ours), says
// what it removed or that there was nothing to remove, and says where
// config.json is, which stays. Returns the exit status: 0 unless the entry
// could not be removed. The main thread.
int runUninstall();

}  // namespace portal
