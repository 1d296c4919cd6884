#include "platform/credential_store.h"

#include <windows.h>
#include <wincred.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "core/utf8.h"
#include "platform/system_message.h"
#include "platform/utf16.h"

namespace portal {
namespace {

// A generic credential per portal, under a target name that says whose it
// is. The password is its blob in UTF-16, as Credential Manager itself
// writes a password the user edits there.

std::string targetName(const std::string& portal) { return "portal-login:" + portal; }

// Windows keeps names as UTF-16 text ended by a NUL character; the password
// may hold NUL characters, being a blob of known size.
Error checkText(const char* what, std::string_view text, bool nulAllowed) {
  while (!text.empty()) {
    const DecodedRune decoded = decodeRune(text);
    if (isDecodingError(decoded) || (decoded.rune == 0 && !nulAllowed)) {
      return Error::make(std::string("the ") + what + " cannot be kept in Windows Credential Manager: it holds " +
                         (nulAllowed ? "bytes that are not UTF-8" : "a NUL character or bytes that are not UTF-8"));
    }
    text.remove_prefix(decoded.width);
  }
  return Error();
}

// A buffer that Credential Manager allocated.
struct CredentialFree {
  void operator()(void* buffer) const { CredFree(buffer); }
};

// Deletes the generic credential `target`: false when there was none.
Result<bool> deleteCredential(const wchar_t* target) {
  if (CredDeleteW(target, CRED_TYPE_GENERIC, 0)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_NOT_FOUND) return false;
  return Error::make("Windows Credential Manager cannot delete " + fromWide(target) + ": " + systemMessage(error));
}

}  // namespace

Result<std::optional<StoredCredentials>> readStoredCredentials(const std::string& portal) {
  if (Error invalid = checkText("portal address", portal, false)) return invalid;
  CREDENTIALW* raw = nullptr;
  if (!CredReadW(toWide(targetName(portal)).c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return std::optional<StoredCredentials>();
    return Error::make("Windows Credential Manager cannot read " + targetName(portal) + ": " + systemMessage(error));
  }
  const std::unique_ptr<CREDENTIALW, CredentialFree> credential(raw);
  if (credential->CredentialBlobSize % sizeof(wchar_t) != 0) {
    return Error::make("the password that Windows Credential Manager keeps under " + targetName(portal) +
                       " is not text this program wrote; store it again");
  }
  std::wstring password(credential->CredentialBlobSize / sizeof(wchar_t), L'\0');
  if (!password.empty()) std::memcpy(password.data(), credential->CredentialBlob, credential->CredentialBlobSize);
  StoredCredentials stored;
  if (credential->UserName != nullptr) stored.username = fromWide(credential->UserName);
  stored.password = fromWide(password);
  return std::optional<StoredCredentials>(std::move(stored));
}

Error storeCredentials(const std::string& portal, const StoredCredentials& credentials) {
  if (Error invalid = checkText("portal address", portal, false)) return invalid;
  if (Error invalid = checkText("user name", credentials.username, false)) return invalid;
  if (Error invalid = checkText("password", credentials.password, true)) return invalid;
  std::wstring target = toWide(targetName(portal));
  std::wstring username = toWide(credentials.username);
  std::wstring password = toWide(credentials.password);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = username.data();
  credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
  credential.CredentialBlob = reinterpret_cast<BYTE*>(password.data());
  // Kept across logons on this computer, and not carried to others.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&credential, 0)) {
    return Error::make("Windows Credential Manager cannot keep " + targetName(portal) + ": " +
                       systemMessage(GetLastError()));
  }
  return Error();
}

Error credentialStoreWritable() {
  DWORD persist[CRED_TYPE_MAXIMUM] = {};
  if (!CredGetSessionTypes(CRED_TYPE_MAXIMUM, persist)) {
    return Error::make("Windows Credential Manager cannot be used: " + systemMessage(GetLastError()));
  }
  // storeCredentials keeps them on this computer across logons; a session
  // that keeps them for less (a temporary profile, say) would lose them.
  if (persist[CRED_TYPE_GENERIC] < CRED_PERSIST_LOCAL_MACHINE) {
    return Error::make(
        "Windows Credential Manager cannot keep passwords across logons in this logon session (a temporary or "
        "guest profile keeps none)");
  }
  return Error();
}

Result<bool> removeStoredCredentials(const std::string& portal) {
  if (Error invalid = checkText("portal address", portal, false)) return invalid;
  return deleteCredential(toWide(targetName(portal)).c_str());
}

Result<int> removeAllStoredCredentials() {
  // A filter is the beginning of the target names, then an asterisk.
  const std::string filter = targetName("") + "*";
  DWORD count = 0;
  CREDENTIALW** raw = nullptr;
  if (!CredEnumerateW(toWide(filter).c_str(), 0, &count, &raw)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return 0;
    return Error::make("Windows Credential Manager cannot list this program's credentials (" + filter +
                       "): " + systemMessage(error));
  }
  const std::unique_ptr<CREDENTIALW*, CredentialFree> credentials(raw);
  int removed = 0;
  for (DWORD i = 0; i < count; ++i) {
    const CREDENTIALW& credential = *credentials.get()[i];
    // This program writes generic credentials only.
    if (credential.Type != CRED_TYPE_GENERIC) continue;
    const Result<bool> deleted = deleteCredential(credential.TargetName);
    if (!deleted.ok()) return deleted.error();
    // One deleted meanwhile by someone else is not counted.
    if (deleted.value()) ++removed;
  }
  return removed;
}

std::string storedCredentialsLocation(const std::string& portal) {
  return "Windows Credential Manager, \"Windows Credentials\", " + targetName(portal);
}

bool credentialStoreMayAskForPassword() { return false; }

}  // namespace portal
