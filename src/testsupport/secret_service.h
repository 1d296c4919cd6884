#pragma once

#include <memory>
#include <string>

#include "core/error.h"

namespace portal {

// A Secret Service of the tests' own, so that no test touches the user's
// keyring: a D-Bus session bus whose configuration starts nothing on demand
// (a service that was not started stays missing), and on it, unless asked
// otherwise, gnome-keyring's secrets component with a login keyring that it
// creates and unlocks with a password given on its standard input, the
// default collection. Its
// HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR
// are folders in a fresh temporary directory. Ending it kills each process
// it started, by process id with its process group, and removes the folder;
// should the test program crash, the processes die with the thread that
// started them. POSIX (Linux) only; the thread that started it.
class PrivateSecretService {
 public:
  // No keyring service on the bus; the login keyring, unlocked; or the
  // service with no keyring of its own, so no default collection.
  enum class Keyring { none, unlocked, noDefaultCollection };

  // Returns once the keyring service answers with its default collection,
  // or with none for Keyring::noDefaultCollection.
  static Result<std::unique_ptr<PrivateSecretService>> start(Keyring keyring = Keyring::unlocked);
  ~PrivateSecretService();
  PrivateSecretService(const PrivateSecretService&) = delete;
  PrivateSecretService& operator=(const PrivateSecretService&) = delete;

  // The DBUS_SESSION_BUS_ADDRESS of the service's clients.
  const std::string& busAddress() const { return busAddress_; }

  // Locks the login keyring through the service's own Lock method, as a
  // desktop does when the screen locks.
  Error lockKeyring();
  // Stops the keyring's process: the service keeps its name on the bus
  // but answers nothing.
  Error freezeKeyring() const;

 private:
  PrivateSecretService() = default;
  Error startBus();
  Error startKeyring(bool withLoginKeyring);
  // Until the service's alias "default" names `collection` ("/" for none).
  Error waitForDefaultCollection(const std::string& collection);

  std::string folder_;
  std::string busAddress_;
  long busProcess_ = -1;
  long keyringProcess_ = -1;
};

// The PrivateSecretService that this process's own calls reach: started on
// first use, which points this process's DBUS_SESSION_BUS_ADDRESS at it, and
// ended when the process exits. One for the whole run, since GLib keeps a
// process's first session bus connection for good (so a run repeated with
// --gtest_repeat keeps it too). The test's thread.
Result<PrivateSecretService*> sharedSecretService();

}  // namespace portal
