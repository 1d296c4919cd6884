#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/credential_store.h"

namespace portal {

// A test of the system's credential store through this program's calls,
// each of which is expected to succeed. On Linux the calls reach the tests'
// private Secret Service (sharedSecretService), never the user's keyring;
// on Windows Credential Manager, which Wine keeps in the test prefix's
// registry as Windows keeps it for the user. Every test of the suite
// WindowsCredentialStore shares it, so CMakeLists.txt runs them in turn.
// The test's thread.
class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;

  static std::optional<StoredCredentials> read(const std::string& portal);
  static void store(const std::string& portal, const StoredCredentials& credentials);
  // Whether something was kept to remove.
  static bool remove(const std::string& portal);
  // How many entries went; -1 when the call failed.
  static int removeAll();
};

// The suite of each platform's store, named after the store.
#ifdef _WIN32
using WindowsCredentialStore = CredentialStoreTest;
#else
using SecretServiceStore = CredentialStoreTest;
#endif

}  // namespace portal
