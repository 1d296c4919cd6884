#include "testsupport/credential_store_fixture.h"

#ifndef _WIN32
#include "testsupport/secret_service.h"
#endif

namespace portal {

void CredentialStoreTest::SetUp() {
#ifndef _WIN32
  const Result<PrivateSecretService*> service = sharedSecretService();
  ASSERT_TRUE(service.ok()) << service.error().text();
#endif
}

std::optional<StoredCredentials> CredentialStoreTest::read(const std::string& portal) {
  Result<std::optional<StoredCredentials>> read = readStoredCredentials(portal);
  EXPECT_TRUE(read.ok()) << read.error().text();
  return read.ok() ? read.value() : std::nullopt;
}

void CredentialStoreTest::store(const std::string& portal, const StoredCredentials& credentials) {
  const Error failed = storeCredentials(portal, credentials);
  EXPECT_FALSE(failed) << failed.text();
}

bool CredentialStoreTest::remove(const std::string& portal) {
  const Result<bool> removed = removeStoredCredentials(portal);
  EXPECT_TRUE(removed.ok()) << removed.error().text();
  return removed.ok() && removed.value();
}

int CredentialStoreTest::removeAll() {
  const Result<int> removed = removeAllStoredCredentials();
  EXPECT_TRUE(removed.ok()) << removed.error().text();
  return removed.ok() ? removed.value() : -1;
}

}  // namespace portal
