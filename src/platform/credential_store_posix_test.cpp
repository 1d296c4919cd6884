#include "platform/credential_store.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/executable_path.h"
#include "platform/temp_dir.h"
#include "testsupport/run_program.h"
#include "testsupport/secret_service.h"

namespace portal {
namespace {

using namespace std::string_literals;

const std::string kPortal = "http://192.168.1.1:8090/httpclient.html";

// Calls in this process, which reach the shared private Secret Service.
class SecretServiceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const Result<PrivateSecretService*> service = sharedSecretService();
    ASSERT_TRUE(service.ok()) << service.error().text();
  }

  static std::optional<StoredCredentials> read(const std::string& portal) {
    Result<std::optional<StoredCredentials>> read = readStoredCredentials(portal);
    EXPECT_TRUE(read.ok()) << read.error().text();
    return read.ok() ? read.value() : std::nullopt;
  }
  static void store(const std::string& portal, const StoredCredentials& credentials) {
    const Error failed = storeCredentials(portal, credentials);
    EXPECT_FALSE(failed) << failed.text();
  }
  static bool remove(const std::string& portal) {
    const Result<bool> removed = removeStoredCredentials(portal);
    EXPECT_TRUE(removed.ok()) << removed.error().text();
    return removed.ok() && removed.value();
  }
};

TEST_F(SecretServiceStore, KeepsEveryTextExactly) {
  struct Case {
    const char* what;
    std::string portal;
    std::string username;
    std::string password;
  };
  const Case cases[] = {
      {"plain", kPortal, "alice", "secret"},
      {"quotes and backslashes", "http://10.0.0.1/login?a=\"b\"&c=\\d", "o\"brien\\", "p\"a\\ss'w\\\"ord"},
      {"emoji and euro", "http://192.168.1.1:8090/€/登录.html", "Zoë 😀", "€uro 😀🔑 ß"},
      {"control characters", kPortal + "\t\x01", "tab\there\nline\x01\x1f\x7f", "nul\0inside\x7f\r\n\x1b[0m"s},
      {"spaces only", " ", " ", "  "},
      {"empty", kPortal + "#empty", "", ""},
      {"long", kPortal + "#long", std::string(500, 'u'), std::string(8000, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store(c.portal, {c.username, c.password});
    const std::optional<StoredCredentials> kept = read(c.portal);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->username, c.username);
    EXPECT_EQ(kept->password, c.password);
    EXPECT_TRUE(remove(c.portal));
  }
}

TEST_F(SecretServiceStore, ReplacesAndRemovesWhatWasKeptForOnePortalOnly) {
  // Portals one character apart are different portals.
  const std::string neighbour = kPortal.substr(0, kPortal.size() - 1);
  store(neighbour, {"carol", "neighbour's"});

  store(kPortal, {"alice", "first"});
  store(kPortal, {"alice", "second"});
  std::optional<StoredCredentials> kept = read(kPortal);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->password, "second");
  // Another user name replaces the first one's item too.
  store(kPortal, {"bob", "third"});
  kept = read(kPortal);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->username, "bob");
  EXPECT_EQ(kept->password, "third");

  EXPECT_TRUE(remove(kPortal));
  EXPECT_FALSE(read(kPortal).has_value());
  EXPECT_FALSE(remove(kPortal));

  kept = read(neighbour);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->username, "carol");
  EXPECT_TRUE(remove(neighbour));
}

TEST_F(SecretServiceStore, ReadsNothingWhereNothingIsKept) {
  EXPECT_FALSE(read("http://192.0.2.1/never-stored.html").has_value());
  EXPECT_FALSE(remove("http://192.0.2.1/never-stored.html"));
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

std::vector<std::string> everyOperation(const std::string& outcome) {
  return {"read: " + outcome, "store: " + outcome, "remove: " + outcome};
}

TEST_F(SecretServiceErrors, WithoutLibsecret) {
  // The loader finds this folder's libsecret first, and it is no library.
  std::ofstream(folder_ + "/libsecret-1.so.0").put('\n');
  const std::optional<std::string> libraryPath = environmentVariable("LD_LIBRARY_PATH");
  EXPECT_EQ(probe("read,store,remove", {{"LD_LIBRARY_PATH", folder_ + (libraryPath ? ":" + *libraryPath : "")},
                                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder_ + "/no-bus"}}),
            everyOperation("the system's credential store cannot be used: libsecret is not installed (Debian/Ubuntu "
                           "package libsecret-1-0)"));
}

TEST_F(SecretServiceErrors, WithoutASessionBus) {
  // An address where nothing listens.
  EXPECT_EQ(probe("read,store,remove", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder_ + "/no-bus"}}),
            everyOperation(kNoService));
  // No address at all, no bus in the runtime folder and no display to
  // start one for.
  EXPECT_EQ(probe("read", {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", folder_}, {"DISPLAY", ""}}),
            std::vector<std::string>{"read: " + std::string(kNoService)});
}

TEST_F(SecretServiceErrors, WithoutAKeyringOnTheBus) {
  Result<std::unique_ptr<PrivateSecretService>> bus = PrivateSecretService::start(PrivateSecretService::Keyring::none);
  ASSERT_TRUE(bus.ok()) << bus.error().text();
  EXPECT_EQ(probe("read,store,remove", {{"DBUS_SESSION_BUS_ADDRESS", bus.value()->busAddress()}}),
            everyOperation(kNoService));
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
  EXPECT_EQ(probe("read,store,remove", environment), everyOperation("the keyring is locked; unlock it and try again"));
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
