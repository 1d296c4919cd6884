#include "platform/credential_store.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace portal {
namespace {

// libsecret, and GLib beneath it, are loaded on the first call, so the
// program starts and runs where they are not installed. The few functions
// used are declared here rather than through their headers, which would
// bring GLib's into the build; these layouts and values are part of GLib's
// and libsecret's stable interfaces. A pointer argument that the function
// only reads is declared const, and a gpointer as void*.

constexpr const char* kLibraryFile = "libsecret-1.so.0";

struct GError {
  std::uint32_t domain;
  int code;
  char* message;
};

struct GList {
  void* data;
  GList* next;
  GList* prev;
};

struct GHashTable;
struct SecretService;
struct SecretCollection;
struct SecretItem;
struct SecretValue;

using gboolean = int;
using GQuark = std::uint32_t;

// SecretServiceFlags, SecretCollectionFlags and SecretSearchFlags.
constexpr int kServiceNone = 0;
constexpr int kCollectionNone = 0;
constexpr int kSearchAll = 1 << 1;
constexpr int kSearchUnlock = 1 << 2;
constexpr int kSearchLoadSecrets = 1 << 3;

// Codes of the error domains told apart below.
constexpr int kSecretErrorIsLocked = 2;
constexpr int kIoErrorClosed = 18;
constexpr int kIoErrorTimedOut = 24;
constexpr int kDBusErrorServiceUnknown = 2;
constexpr int kDBusErrorNameHasNoOwner = 3;
constexpr int kDBusErrorNoReply = 4;
constexpr int kDBusErrorTimeout = 12;
constexpr int kDBusErrorTimedOut = 20;

using Release = void (*)(void*);

struct SecretLibrary {
  SecretService* (*secret_service_get_sync)(int flags, void* cancellable, GError** error);
  GList* (*secret_service_search_sync)(SecretService* service, const void* schema, GHashTable* attributes, int flags,
                                       void* cancellable, GError** error);
  gboolean (*secret_service_store_sync)(SecretService* service, const void* schema, GHashTable* attributes,
                                        const char* collection, const char* label, SecretValue* value,
                                        void* cancellable, GError** error);
  SecretCollection* (*secret_collection_for_alias_sync)(SecretService* service, const char* alias, int flags,
                                                        void* cancellable, GError** error);
  gboolean (*secret_collection_get_locked)(SecretCollection* collection);
  int (*secret_service_unlock_sync)(SecretService* service, GList* objects, void* cancellable, GList** unlocked,
                                    GError** error);
  GHashTable* (*secret_item_get_attributes)(SecretItem* item);
  gboolean (*secret_item_get_locked)(SecretItem* item);
  SecretValue* (*secret_item_get_secret)(SecretItem* item);
  gboolean (*secret_item_delete_sync)(SecretItem* item, void* cancellable, GError** error);
  SecretValue* (*secret_value_new)(const char* secret, ssize_t length, const char* contentType);
  const char* (*secret_value_get)(SecretValue* value, std::size_t* length);
  Release secret_value_unref;
  GQuark (*secret_error_get_quark)();
  GHashTable* (*g_hash_table_new)(unsigned (*hash)(const void*), gboolean (*equal)(const void*, const void*));
  gboolean (*g_hash_table_insert)(GHashTable* table, const void* key, const void* value);
  const void* (*g_hash_table_lookup)(GHashTable* table, const void* key);
  Release g_hash_table_unref;
  unsigned (*g_str_hash)(const void* text);
  gboolean (*g_str_equal)(const void* a, const void* b);
  void (*g_list_free)(GList* list);
  Release g_object_unref;
  Release g_error_free;
  GQuark (*g_io_error_quark)();
  GQuark (*g_dbus_error_quark)();
  gboolean (*g_dbus_error_strip_remote_error)(GError* error);
};

// A reference the library hands out, released through the library.
struct Releaser {
  Release release;
  void operator()(void* object) const { release(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Releaser>;

const char* const kCannotUse = "the system's credential store cannot be used: ";

Error notInstalled() {
  return Error::make(std::string(kCannotUse) + "libsecret is not installed (Debian/Ubuntu package libsecret-1-0)");
}
Error noService() {
  return Error::make(std::string(kCannotUse) + "no keyring service (Secret Service) is running in this session");
}
Error noAnswer() {
  return Error::make(std::string(kCannotUse) + "the keyring service (Secret Service) did not answer");
}
Error locked() { return Error::make("the keyring is locked; unlock it and try again"); }
Error noDefaultCollection() {
  return Error::make(std::string(kCannotUse) +
                     "the keyring has no default collection to keep passwords in; make one the default (in GNOME's "
                     "\"Passwords and Keys\", for one) and try again");
}

template <class F>
bool bind(void* handle, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(handle, name));
  return function != nullptr;
}

struct LoadedLibrary {
  SecretLibrary functions{};
  Error error;
};

LoadedLibrary load() {
  LoadedLibrary loaded;
  // Never closed: GLib cannot be unloaded once its threads run.
  void* handle = ::dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    loaded.error = notInstalled();
    return loaded;
  }
  // dlsym searches the library's dependencies too, GLib among them.
  SecretLibrary& f = loaded.functions;
  const char* missing = nullptr;
  auto need = [&](const char* name, auto& function) {
    if (missing == nullptr && !bind(handle, name, function)) missing = name;
  };
  need("secret_service_get_sync", f.secret_service_get_sync);
  need("secret_service_search_sync", f.secret_service_search_sync);
  need("secret_service_store_sync", f.secret_service_store_sync);
  need("secret_collection_for_alias_sync", f.secret_collection_for_alias_sync);
  need("secret_collection_get_locked", f.secret_collection_get_locked);
  need("secret_service_unlock_sync", f.secret_service_unlock_sync);
  need("secret_item_get_attributes", f.secret_item_get_attributes);
  need("secret_item_get_locked", f.secret_item_get_locked);
  need("secret_item_get_secret", f.secret_item_get_secret);
  need("secret_item_delete_sync", f.secret_item_delete_sync);
  need("secret_value_new", f.secret_value_new);
  need("secret_value_get", f.secret_value_get);
  need("secret_value_unref", f.secret_value_unref);
  need("secret_error_get_quark", f.secret_error_get_quark);
  need("g_hash_table_new", f.g_hash_table_new);
  need("g_hash_table_insert", f.g_hash_table_insert);
  need("g_hash_table_lookup", f.g_hash_table_lookup);
  need("g_hash_table_unref", f.g_hash_table_unref);
  need("g_str_hash", f.g_str_hash);
  need("g_str_equal", f.g_str_equal);
  need("g_list_free", f.g_list_free);
  need("g_object_unref", f.g_object_unref);
  need("g_error_free", f.g_error_free);
  need("g_io_error_quark", f.g_io_error_quark);
  need("g_dbus_error_quark", f.g_dbus_error_quark);
  need("g_dbus_error_strip_remote_error", f.g_dbus_error_strip_remote_error);
  if (missing != nullptr) {
    loaded.error = Error::make(std::string(kCannotUse) + "the installed libsecret lacks " + missing +
                               " (update the package libsecret-1-0)");
  }
  return loaded;
}

// Serialises the calls: each sync call of libsecret runs a main context of
// its own until its replies arrive, and an unlock prompt is best shown once.
std::mutex callMutex;

// The library, loaded on the first call; the caller holds callMutex.
Result<const SecretLibrary*> library() {
  static const LoadedLibrary loaded = load();
  if (loaded.error) return loaded.error;
  return &loaded.functions;
}

enum class Failure { locked, noService, noAnswer, other };

// The states of the store that a user can change, told apart by the error.
Failure classify(const SecretLibrary& lib, const GError& error) {
  const GQuark domain = error.domain;
  const int code = error.code;
  if (domain == lib.secret_error_get_quark() && code == kSecretErrorIsLocked) return Failure::locked;
  if (domain == lib.g_io_error_quark()) {
    if (code == kIoErrorTimedOut) return Failure::noAnswer;
    // The session bus went away since this process connected to it.
    if (code == kIoErrorClosed) return Failure::noService;
  }
  if (domain == lib.g_dbus_error_quark()) {
    if (code == kDBusErrorNoReply || code == kDBusErrorTimeout || code == kDBusErrorTimedOut) return Failure::noAnswer;
    if (code == kDBusErrorServiceUnknown || code == kDBusErrorNameHasNoOwner) return Failure::noService;
  }
  return Failure::other;
}

// A failed call's error in plain words: the states a user can change by
// name, the library's own message otherwise.
Error describe(const SecretLibrary& lib, GError* rawError) {
  if (rawError == nullptr) return Error::make(std::string(kCannotUse) + "the keyring service failed without a reason");
  const Owned<GError> error(rawError, Releaser{lib.g_error_free});
  switch (classify(lib, *error)) {
    case Failure::locked: return locked();
    case Failure::noService: return noService();
    case Failure::noAnswer: return noAnswer();
    case Failure::other: break;
  }
  // A D-Bus error's text starts with its programmatic name, which helps no user.
  lib.g_dbus_error_strip_remote_error(error.get());
  return Error::make(std::string(kCannotUse) + error->message);
}

// The library and the Secret Service on the session bus, for one call made
// under callMutex. GLib connects to the bus once per process and keeps the
// connection.
struct Connection {
  const SecretLibrary& lib;
  Owned<SecretService> service;
};

Result<Connection> connect() {
  const Result<const SecretLibrary*> loaded = library();
  if (!loaded.ok()) return loaded.error();
  const SecretLibrary& lib = *loaded.value();
  GError* rawError = nullptr;
  Owned<SecretService> service(lib.secret_service_get_sync(kServiceNone, nullptr, &rawError),
                               Releaser{lib.g_object_unref});
  if (service) return Connection{lib, std::move(service)};
  const Owned<GError> error(rawError, Releaser{lib.g_error_free});
  if (error && classify(lib, *error) == Failure::noAnswer) return noAnswer();
  // Whatever kept this process from the session bus (none set, none
  // listening, or none that can be started), no service runs on it.
  return noService();
}

// D-Bus carries attribute values as UTF-8 text without NUL characters.
Error checkAttribute(const char* what, std::string_view text) {
  while (!text.empty()) {
    const DecodedRune decoded = decodeRune(text);
    if (isDecodingError(decoded) || decoded.rune == 0) {
      return Error::make(std::string("the ") + what +
                         " cannot be kept in the system's credential store: it holds a NUL character or bytes "
                         "that are not UTF-8");
    }
    text.remove_prefix(decoded.width);
  }
  return Error();
}

const char* const kSchema = "portal-login.credentials";
const char* const kProgram = "portal-login";

std::string itemLabel(const std::string& portal) { return "portal-login: " + portal; }

// The attributes of this program's items, of all of them or of those for
// one portal. The table points into the texts it is given, which must
// outlive it.
class Attributes {
 public:
  explicit Attributes(const SecretLibrary& lib)
      : lib_(lib), table_(lib.g_hash_table_new(lib.g_str_hash, lib.g_str_equal), Releaser{lib.g_hash_table_unref}) {
    // The schema's name is an attribute like the others, so that tools
    // that show items by schema show these together.
    add("xdg:schema", kSchema);
    add("program", kProgram);
  }
  Attributes(const SecretLibrary& lib, const std::string& portal) : Attributes(lib) { add("portal", portal.c_str()); }
  void add(const char* name, const char* value) { lib_.g_hash_table_insert(table_.get(), name, value); }
  GHashTable* get() const { return table_.get(); }

 private:
  const SecretLibrary& lib_;
  Owned<GHashTable> table_;
};

using Items = std::vector<Owned<SecretItem>>;

// The items that have `attributes`, unlocked items first.
Result<Items> findItems(const SecretLibrary& lib, SecretService* service, const Attributes& attributes, int flags) {
  GError* error = nullptr;
  GList* found = lib.secret_service_search_sync(service, nullptr, attributes.get(), flags, nullptr, &error);
  if (error != nullptr) return describe(lib, error);
  Items items;
  for (GList* node = found; node != nullptr; node = node->next) {
    items.emplace_back(static_cast<SecretItem*>(node->data), Releaser{lib.g_object_unref});
  }
  lib.g_list_free(found);
  return items;
}

std::string userOf(const SecretLibrary& lib, SecretItem* item) {
  const Owned<GHashTable> attributes(lib.secret_item_get_attributes(item), Releaser{lib.g_hash_table_unref});
  const void* user = attributes ? lib.g_hash_table_lookup(attributes.get(), "user") : nullptr;
  return user != nullptr ? static_cast<const char*>(user) : "";
}

Error deleteItem(const SecretLibrary& lib, SecretItem* item) {
  GError* error = nullptr;
  if (lib.secret_item_delete_sync(item, nullptr, &error) == 0) return describe(lib, error);
  return Error();
}

// Deletes this program's items for `portal`, or for every portal when it is
// null: how many there were. None goes unless all are unlocked.
Result<int> removeItems(const std::string* portal) {
  const std::lock_guard lock(callMutex);
  Result<Connection> connection = connect();
  if (!connection.ok()) return connection.error();
  const SecretLibrary& lib = connection.value().lib;
  SecretService* const service = connection.value().service.get();
  const Attributes attributes = portal != nullptr ? Attributes(lib, *portal) : Attributes(lib);
  Result<Items> items = findItems(lib, service, attributes, kSearchAll | kSearchUnlock);
  if (!items.ok()) return items.error();
  for (const Owned<SecretItem>& item : items.value()) {
    if (lib.secret_item_get_locked(item.get()) != 0) return locked();
  }
  for (const Owned<SecretItem>& item : items.value()) {
    if (Error failed = deleteItem(lib, item.get())) return failed;
  }
  return static_cast<int>(items.value().size());
}

}  // namespace

Result<std::optional<StoredCredentials>> readStoredCredentials(const std::string& portal) {
  if (Error invalid = checkAttribute("portal address", portal)) return invalid;
  const std::lock_guard lock(callMutex);
  Result<Connection> connection = connect();
  if (!connection.ok()) return connection.error();
  const SecretLibrary& lib = connection.value().lib;
  SecretService* const service = connection.value().service.get();
  // Unlocking a locked keyring asks the user, through the desktop's prompt.
  Result<Items> items =
      findItems(lib, service, Attributes(lib, portal), kSearchAll | kSearchUnlock | kSearchLoadSecrets);
  if (!items.ok()) return items.error();
  if (items.value().empty()) return std::optional<StoredCredentials>();
  SecretItem* item = items.value().front().get();
  // A keyring the user did not unlock leaves its items locked, without their secrets.
  const Owned<SecretValue> secret(lib.secret_item_get_secret(item), Releaser{lib.secret_value_unref});
  if (lib.secret_item_get_locked(item) != 0 || !secret) return locked();
  std::size_t length = 0;
  const char* bytes = lib.secret_value_get(secret.get(), &length);
  return std::optional<StoredCredentials>(StoredCredentials{userOf(lib, item), std::string(bytes, length)});
}

Error storeCredentials(const std::string& portal, const StoredCredentials& credentials) {
  if (Error invalid = checkAttribute("portal address", portal)) return invalid;
  if (Error invalid = checkAttribute("user name", credentials.username)) return invalid;
  const std::lock_guard lock(callMutex);
  Result<Connection> connection = connect();
  if (!connection.ok()) return connection.error();
  const SecretLibrary& lib = connection.value().lib;
  SecretService* const service = connection.value().service.get();

  Attributes attributes(lib, portal);
  attributes.add("user", credentials.username.c_str());
  const Owned<SecretValue> secret(lib.secret_value_new(credentials.password.data(),
                                                       static_cast<ssize_t>(credentials.password.size()), "text/plain"),
                                  Releaser{lib.secret_value_unref});
  const std::string label = itemLabel(portal);
  GError* error = nullptr;
  // Into the default keyring; an item of the same attributes is replaced.
  if (lib.secret_service_store_sync(service, nullptr, attributes.get(), nullptr, label.c_str(), secret.get(), nullptr,
                                    &error) == 0) {
    return describe(lib, error);
  }
  // An item kept under another user name is another item: it goes, so
  // that the portal's credentials are this item alone.
  Result<Items> items = findItems(lib, service, Attributes(lib, portal), kSearchAll | kSearchUnlock);
  if (!items.ok()) return items.error();
  for (const Owned<SecretItem>& item : items.value()) {
    if (userOf(lib, item.get()) == credentials.username) continue;
    if (Error failed = deleteItem(lib, item.get())) return failed;
  }
  return Error();
}

Error credentialStoreWritable() {
  const std::lock_guard lock(callMutex);
  Result<Connection> connection = connect();
  if (!connection.ok()) return connection.error();
  const SecretLibrary& lib = connection.value().lib;
  SecretService* const service = connection.value().service.get();
  GError* error = nullptr;
  // storeCredentials writes to the collection that the alias "default"
  // names; with none, the service would have to make one, which needs a
  // new keyring password from the user.
  const Owned<SecretCollection> collection(
      lib.secret_collection_for_alias_sync(service, "default", kCollectionNone, nullptr, &error),
      Releaser{lib.g_object_unref});
  if (error != nullptr) return describe(lib, error);
  if (!collection) return noDefaultCollection();
  if (lib.secret_collection_get_locked(collection.get()) == 0) return Error();
  // Unlocked now, the desktop asking the user, rather than when storing
  // comes after everything else.
  GList objects{collection.get(), nullptr, nullptr};
  const int unlocked = lib.secret_service_unlock_sync(service, &objects, nullptr, nullptr, &error);
  if (error != nullptr) return describe(lib, error);
  if (unlocked < 1) return locked();
  return Error();
}

Result<bool> removeStoredCredentials(const std::string& portal) {
  if (Error invalid = checkAttribute("portal address", portal)) return invalid;
  const Result<int> removed = removeItems(&portal);
  if (!removed.ok()) return removed.error();
  return removed.value() > 0;
}

Result<int> removeAllStoredCredentials() { return removeItems(nullptr); }

std::string storedCredentialsLocation(const std::string& portal) {
  return "the keyring (Secret Service), item \"" + itemLabel(portal) + "\"";
}

bool credentialStoreMayAskForPassword() { return true; }

}  // namespace portal
