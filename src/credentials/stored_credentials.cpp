#include "credentials/stored_credentials.h"

#include <chrono>
#include <optional>
#include <utility>

#include "platform/credential_store.h"

namespace portal {

Result<Config> readStoredConfig(const std::string& portal) {
  Result<std::optional<StoredCredentials>> stored = readStoredCredentials(portal);
  if (!stored.ok()) return stored.error();
  if (!stored.value()) return Error::make("no stored credentials for " + portal + "; run portal-login --setup");
  return Config{.Username = std::move(stored.value()->username), .Password = std::move(stored.value()->password)};
}

CredentialSource storedCredentialsSource() {
  return {.name = "the credential store",
          .troublePrefix = "",
          .lookInterval = std::chrono::seconds(5),
          .firstTroublePause = std::chrono::seconds(30),
          .longestTroublePause = std::chrono::minutes(10)};
}

}  // namespace portal
