#include "platform/credential_store.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/executable_path.h"
#include "platform/temp_dir.h"
#include "testsupport/credential_store_fixture.h"
#include "testsupport/run_program.h"
#include "testsupport/secret_service.h"

namespace portal {
namespace {

using namespace std::string_literals;

const std::string kPortal = "http://192.168.1.1:8090/httpclient.html";

// Another program's item for a portal, stored and looked up through
// libsecret's password calls, which take a schema and the attributes as
// arguments: a schema of its own, and a program attribute of its own. The
// layouts are part of libsecret's stable interface.
class OtherProgramsItem {
 public:
  explicit OtherProgramsItem(std::string portal) : portal_(std::move(portal)) {
    // The library that this program's calls loaded, which stays loaded for
    // the process's life.
    library_ = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return;
    store_ = reinterpret_cast<Store>(::dlsym(library_, "secret_password_store_sync"));
    lookUp_ = reinterpret_cast<LookUp>(::dlsym(library_, "secret_password_lookup_sync"));
    freePassword_ = reinterpret_cast<Release>(::dlsym(library_, "secret_password_free"));
    freeError_ = reinterpret_cast<Release>(::dlsym(library_, "g_error_free"));
  }

  Error store(const std::string& password) const {
    if (!loaded()) return Error::make("libsecret's password calls cannot be loaded");
    GError* error = nullptr;
    if (store_(&kSchema, nullptr, "other program's item", password.c_str(), nullptr, &error, "program", kProgram,
               "portal", portal_.c_str(), nullptr) != 0) {
      return Error();
    }
    return failed(error);
  }

  // Its password: nothing when it is gone.
  Result<std::optional<std::string>> lookUp() const {
    if (!loaded()) return Error::make("libsecret's password calls cannot be loaded");
    GError* error = nullptr;
    char* password = lookUp_(&kSchema, nullptr, &error, "program", kProgram, "portal", portal_.c_str(), nullptr);
    if (error != nullptr) return failed(error);
    if (password == nullptr) return std::optional<std::string>();
    std::string text(password);
    freePassword_(password);
    return std::optional<std::string>(std::move(text));
  }

 private:
  struct GError {
    std::uint32_t domain;
    int code;
    char* message;
  };
  struct SchemaAttribute {
    const char* name;
    int type;
  };
  struct Schema {
    const char* name;
    int flags;
    SchemaAttribute attributes[32];
    int reserved;
    void* reservedPointers[7];
  };
  using Store = int (*)(const Schema* schema, const char* collection, const char* label, const char* password,
                        void* cancellable, GError** error, ...);
  using LookUp = char* (*)(const Schema* schema, void* cancellable, GError** error, ...);
  using Release = void (*)(void*);

  static constexpr const char* kProgram = "other-program";
  // Both attributes are strings (SECRET_SCHEMA_ATTRIBUTE_STRING, 0); no flags.
  static constexpr Schema kSchema = {"other-program.passwords", 0, {{"program", 0}, {"portal", 0}}, 0, {}};

  bool loaded() const {
    return store_ != nullptr && lookUp_ != nullptr && freePassword_ != nullptr && freeError_ != nullptr;
  }
  Error failed(GError* error) const {
    if (error == nullptr) return Error::make("libsecret failed without a reason");
    Error failure = Error::make(std::string("libsecret: ") + error->message);
    freeError_(error);
    return failure;
  }

  std::string portal_;
  void* library_ = nullptr;
  Store store_ = nullptr;
  LookUp lookUp_ = nullptr;
  Release freePassword_ = nullptr;
  Release freeError_ = nullptr;
};

TEST_F(SecretServiceStore, RemovesWhatIsKeptForEveryPortalAndNothingElse) {
  // Whatever a failed test before this one left.
  removeAll();
  const std::string secondPortal = "http://10.0.0.1/login.html";
  store(kPortal, {"alice", "first"});
  store(secondPortal, {"bob", "second"});
  // It stays in the private keyring, which ends with the run; storing it
  // again replaces it.
  const OtherProgramsItem other(kPortal);
  const Error notStored = other.store("other program's");
  ASSERT_FALSE(notStored) << notStored.text();

  EXPECT_EQ(removeAll(), 2);
  EXPECT_FALSE(read(kPortal).has_value());
  EXPECT_FALSE(read(secondPortal).has_value());
  const Result<std::optional<std::string>> kept = other.lookUp();
  ASSERT_TRUE(kept.ok()) << kept.error().text();
  EXPECT_EQ(kept.value(), std::optional<std::string>("other program's"));
  EXPECT_EQ(removeAll(), 0);
}

TEST_F(SecretServiceStore, RefusesTextsTheServiceCannotCarry) {
  // D-Bus carries attributes as UTF-8 text without NUL characters; such a
  // text is refused before anything is sent.
  const Error nulInName = storeCredentials(kPortal, {"a\0b"s, "password"});
  EXPECT_EQ(nulInName.text(),
            "the user name cannot be kept in the system's credential store: it holds a NUL character or bytes that "
            "are not UTF-8");
  const Result<std::optional<StoredCredentials>> badPortal = readStoredCredentials("http://\xff/");
  EXPECT_EQ(badPortal.error().text(),
            "the portal address cannot be kept in the system's credential store: it holds a NUL character or bytes "
            "that are not UTF-8");
  EXPECT_FALSE(read(kPortal).has_value());
}

// The failures run in child processes, one per case, each a fresh run of
// this program with the environment of the case: GLib keeps a process's
// first session bus connection for good. The child runs the probe below,
// which does the operations that PORTAL_CREDENTIAL_PROBE names, in turn,
// and prints one line for each.

const char* const kProbeVariable = "PORTAL_CREDENTIAL_PROBE";

TEST(SecretServiceProbe, DISABLED_RunInAChildProcess) {
  const std::optional<std::string> operations = environmentVariable(kProbeVariable);
  ASSERT_TRUE(operations.has_value()) << "run only by the SecretServiceErrors tests";
  std::istringstream list(*operations);
  for (std::string operation; std::getline(list, operation, ',');) {
    std::string outcome;
    if (operation == "read") {
      const Result<std::optional<StoredCredentials>> read = readStoredCredentials(kPortal);
      outcome = !read.ok() ? read.error().text() : read.value() ? "found " + read.value()->username : "nothing";
    } else if (operation == "store") {
      const Error failed = storeCredentials(kPortal, {"probe", "probe's password"});
      outcome = failed ? failed.text() : "stored";
    } else if (operation == "remove") {
      const Result<bool> removed = removeStoredCredentials(kPortal);
      outcome = !removed.ok() ? removed.error().text() : removed.value() ? "removed" : "nothing";
    } else if (operation == "writable") {
      const Error unusable = credentialStoreWritable();
      outcome = unusable ? unusable.text() : "writable";
    } else if (operation == "remove-all") {
      const Result<int> removed = removeAllStoredCredentials();
      outcome = !removed.ok() ? removed.error().text() : "removed " + std::to_string(removed.value());
    }
    std::cout << "probe " << operation << ": " << outcome << std::endl;
  }
}

class SecretServiceErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> folder = makeTempDirectory("credential-store-test-");
    ASSERT_TRUE(folder.ok()) << folder.error().text();
    folder_ = folder.value();
  }
  void TearDown() override {
    if (!folder_.empty()) removeTree(folder_);
  }

  // The probe's lines for `operations` (e.g. "read,store"), run with
  // `environment` laid over this process's (an empty value removes a
  // variable). Every case names its own bus, so no test reaches the user's.
  static std::vector<std::string> probe(const std::string& operations, std::map<std::string, std::string> environment,
                                        std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const Result<std::string> self = executablePath();
    EXPECT_TRUE(self.ok()) << self.error().text();
    environment[kProbeVariable] = operations;
    const ProgramOutput run = runProgram(
        self.value(), {"--gtest_filter=SecretServiceProbe.*", "--gtest_also_run_disabled_tests"}, environment, timeout);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) {
      if (line.rfind("probe ", 0) == 0) lines.push_back(line.substr(6));
    }
    return lines;
  }

  std::string folder_;
};

const char* const kNoService =
    "the system's credential store cannot be used: no keyring service (Secret Service) is running in this session";

const char* const kEveryOperation = "writable,read,store,remove,remove-all";

std::vector<std::string> everyOperation(const std::string& outcome) {
  return {"writable: " + outcome, "read: " + outcome, "store: " + outcome, "remove: " + outcome,
          "remove-all: " + outcome};
}

TEST_F(SecretServiceErrors, WithoutLibsecret) {
  // The loader finds this folder's libsecret first, and it is no library.
  std::ofstream(folder_ + "/libsecret-1.so.0").put('\n');
  const std::optional<std::string> libraryPath = environmentVariable("LD_LIBRARY_PATH");
  EXPECT_EQ(probe(kEveryOperation, {{"LD_LIBRARY_PATH", folder_ + (libraryPath ? ":" + *libraryPath : "")},
                                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder_ + "/no-bus"}}),
            everyOperation("the system's credential store cannot be used: libsecret is not installed (Debian/Ubuntu "
                           "package libsecret-1-0)"));
}

TEST_F(SecretServiceErrors, WithoutASessionBus) {
  // An address where nothing listens.
  EXPECT_EQ(probe(kEveryOperation, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder_ + "/no-bus"}}),
            everyOperation(kNoService));
  // No address at all, no bus in the runtime folder and no display to
  // start one for.
  EXPECT_EQ(probe("read", {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", folder_}, {"DISPLAY", ""}}),
            std::vector<std::string>{"read: " + std::string(kNoService)});
}

TEST_F(SecretServiceErrors, WithoutAKeyringOnTheBus) {
  Result<std::unique_ptr<PrivateSecretService>> bus = PrivateSecretService::start(PrivateSecretService::Keyring::none);
  ASSERT_TRUE(bus.ok()) << bus.error().text();
  EXPECT_EQ(probe(kEveryOperation, {{"DBUS_SESSION_BUS_ADDRESS", bus.value()->busAddress()}}),
            everyOperation(kNoService));
}

TEST_F(SecretServiceErrors, WithoutADefaultCollection) {
  Result<std::unique_ptr<PrivateSecretService>> service =
      PrivateSecretService::start(PrivateSecretService::Keyring::noDefaultCollection);
  ASSERT_TRUE(service.ok()) << service.error().text();
  // Storing would need a keyring made first, which asks the user for its
  // password; without a prompt to answer, it fails.
  const std::vector<std::string> lines =
      probe("writable,store,read", {{"DBUS_SESSION_BUS_ADDRESS", service.value()->busAddress()}});
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0],
            "writable: the system's credential store cannot be used: the keyring has no default collection to keep "
            "passwords in; make one the default (in GNOME's \"Passwords and Keys\", for one) and try again");
  EXPECT_NE(lines[1], "store: stored");
  EXPECT_EQ(lines[2], "read: nothing");
}

TEST_F(SecretServiceErrors, WithTheKeyringLocked) {
  Result<std::unique_ptr<PrivateSecretService>> service = PrivateSecretService::start();
  ASSERT_TRUE(service.ok()) << service.error().text();
  const std::map<std::string, std::string> environment = {{"DBUS_SESSION_BUS_ADDRESS", service.value()->busAddress()}};
  ASSERT_EQ(probe("store,read", environment), (std::vector<std::string>{"store: stored", "read: found probe"}));
  const Error notLocked = service.value()->lockKeyring();
  ASSERT_FALSE(notLocked) << notLocked.text();
  // Unlocking would need the user's answer to a prompt, which this session
  // cannot show: the prompt is dismissed at once.
  EXPECT_EQ(probe(kEveryOperation, environment), everyOperation("the keyring is locked; unlock it and try again"));
}

TEST_F(SecretServiceErrors, WithAServiceThatDoesNotAnswer) {
  Result<std::unique_ptr<PrivateSecretService>> service = PrivateSecretService::start();
  ASSERT_TRUE(service.ok()) << service.error().text();
  const Error notFrozen = service.value()->freezeKeyring();
  ASSERT_FALSE(notFrozen) << notFrozen.text();
  // D-Bus gives up on each call after 25 seconds; a read makes two.
  EXPECT_EQ(probe("read", {{"DBUS_SESSION_BUS_ADDRESS", service.value()->busAddress()}}, std::chrono::seconds(150)),
            std::vector<std::string>{
                "read: the system's credential store cannot be used: the keyring service (Secret Service) did not "
                "answer"});
}

}  // namespace
}  // namespace portal
