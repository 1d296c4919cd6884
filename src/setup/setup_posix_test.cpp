// portal-login --setup and --uninstall where no browser is needed: a
// program folder the user cannot write in, a credential store that cannot
// keep them, a config.json that is a folder, and the logon entry's removal.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "credentials/config.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "settings/settings.h"
#include "testsupport/installed_program.h"
#include "testsupport/portal_server.h"
#include "testsupport/run_program.h"
#include "testsupport/secret_service.h"

namespace portal {
namespace {

namespace fs = std::filesystem;

// A folder of its own for the program, and the XDG configuration home its
// logon entry goes to.
class SetupProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = makeTempDirectory("portal-login-setup-").value();
    fs::copy_file(PORTAL_LOGIN_EXE, program());
    fs::create_directory(configHome());
  }
  void TearDown() override { removeTree(folder_); }

  std::string program() const { return folder_ + "/portal-login"; }
  // Setup with `answers` as lines on standard input, as a script runs it.
  ProgramOutput setupWith(const std::string& answers, const std::map<std::string, std::string>& env) const {
    return runProgram("/bin/sh", {"-c", "printf '%s' \"$1\" | exec \"$0\" --setup", program(), answers}, env,
                      std::chrono::seconds(60));
  }
  std::string configHome() const { return folder_ + "/config"; }
  std::string settingsPath() const { return configHome() + "/portal-login/settings.json"; }
  std::string entryPath() const { return configHome() + "/autostart/portal-login.desktop"; }

  // A browser to find ahead of any the machine has (one that never has to
  // start) and a display named: the check can be made, and nothing is said
  // of it before the first question.
  std::map<std::string, std::string> checkPossible() const {
    const std::string bin = folder_ + "/bin";
    fs::create_directory(bin);
    std::ofstream(bin + "/google-chrome") << "#!/bin/sh\nexit 1\n";
    fs::permissions(bin + "/google-chrome", fs::perms::owner_all);
    return {{"PATH", bin + ":/usr/bin:/bin"}, {"DISPLAY", ":99"}};
  }

  std::string folder_;
};

TEST_F(SetupProgramTest, AFolderTheUserCannotWriteInIsSaidBeforeAnyQuestion) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  // Root writes anywhere: the program runs as nobody, in a folder of root's.
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  ProgramOutput out =
      runProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", program(), "--setup"},
                 {{"HOME", "/home/jane"}, {"DBUS_SESSION_BUS_ADDRESS", kNoSessionBus}}, std::chrono::seconds(20));
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_NE(out.out.find("Setup cannot save config.json in the program's folder " + folder_), std::string::npos)
      << out.out;
  EXPECT_NE(out.out.find("Put the program in a folder of your own, for example /home/jane/portal-login"),
            std::string::npos)
      << out.out;
  EXPECT_EQ(out.out.find("Portal"), std::string::npos) << out.out;
  EXPECT_FALSE(fs::exists(folder_ + "/config.json"));
}

TEST_F(SetupProgramTest, WithNoDesktopToCheckOnItSaysSoFirstAndSavesOnlyWhenTold) {
  auto portal = PortalServer::start(0, {}, demoPortalPagePath(), "127.0.0.2");
  ASSERT_TRUE(portal.ok()) << portal.error().text();
  std::map<std::string, std::string> env = checkPossible();
  env.insert({{"XDG_CONFIG_HOME", configHome()}, {"DBUS_SESSION_BUS_ADDRESS", kNoSessionBus}});
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  const auto setup = [&](const std::string& answers) { return setupWith(answers, env); };

  // No credential store here: config.json is offered, and a no changes nothing.
  ProgramOutput plainTextDeclined = setup("n\n");
  EXPECT_EQ(plainTextDeclined.exitCode, 0) << plainTextDeclined.out;
  EXPECT_NE(plainTextDeclined.out.find("Setup changed nothing."), std::string::npos) << plainTextDeclined.out;
  EXPECT_FALSE(fs::exists(folder_ + "/config.json"));

  // Said before anything else.
  EXPECT_EQ(plainTextDeclined.out.rfind("No desktop to show the browser's window on (neither DISPLAY nor "
                                        "WAYLAND_DISPLAY is set), so the user name and password cannot be checked",
                                        0),
            0U)
      << plainTextDeclined.out;

  std::string portalLine = "\n";
  portalLine += portal.value()->pageUrl();
  ProgramOutput declined = setup(portalLine + "\njane\nsecret\n\n");
  EXPECT_EQ(declined.exitCode, 1) << declined.out;
  EXPECT_NE(declined.out.find("They are not checked: there is no desktop to show the browser's window on.\nSave "
                              "them anyway? [y/N] "),
            std::string::npos)
      << declined.out;
  EXPECT_NE(declined.out.find("Nothing was saved."), std::string::npos) << declined.out;
  EXPECT_FALSE(fs::exists(folder_ + "/config.json"));
  EXPECT_FALSE(fs::exists(settingsPath()));

  ProgramOutput saved = setup(portalLine + "\njane\nsecret\ny\nn\n");
  EXPECT_EQ(saved.exitCode, 0) << saved.out;
  Result<std::string> bytes = readWholeFile(folder_ + "/config.json");
  ASSERT_TRUE(bytes.ok()) << bytes.error().text();
  Result<Config> config = decodeConfig(bytes.value());
  ASSERT_TRUE(config.ok()) << config.error().text();
  EXPECT_EQ(config.value().Password, "secret");
  EXPECT_FALSE(fs::exists(entryPath()));
  EXPECT_TRUE(portal.value()->logins().empty());
  // The portal and where they are, for every later run.
  Result<std::string> settings = readWholeFile(settingsPath());
  ASSERT_TRUE(settings.ok()) << settings.error().text();
  EXPECT_EQ(settings.value(), encodeSettings({.portal = portal.value()->pageUrl(), .storedCredentials = false}));
  EXPECT_NE(saved.out.find("Nothing starts at logon. To sign in, run " + program() + ";"), std::string::npos)
      << saved.out;

  // A second setup proposes the portal and the user name it has.
  ProgramOutput again = setup("\ny\n\n\nsecond\ny\nn\n");
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_NE(again.out.find("Portal [" + portal.value()->pageUrl() + "]: User name [jane]: Password: "),
            std::string::npos)
      << again.out;
  EXPECT_EQ(decodeConfig(readWholeFile(folder_ + "/config.json").value()).value().Password, "second");
}

constexpr const char* kStoreQuestion =
    "Keep the user name and password in the system's credential store, rather than in config.json? [Y/n] ";
constexpr const char* kPlainTextQuestion =
    "Keep the user name and password in config.json instead, in plain text? [Y/n] ";
// Said first, as a locked keyring asks for its password in a window of its own.
constexpr const char* kLookingAtTheStore =
    "Looking at the system's credential store (your desktop's keyring may ask for its password in a window of its "
    "own)...\n";

TEST_F(SetupProgramTest, TheStoreIsOfferedOnlyWhereItCanKeepThem) {
  using Keyring = PrivateSecretService::Keyring;
  const struct {
    const char* what;
    Keyring keyring;
    bool lock;
    std::string said;  // before the first question, after the look at the store
    const char* question;
  } cases[] = {
      {"usable", Keyring::unlocked, false, "", kStoreQuestion},
      {"no default collection", Keyring::noDefaultCollection, false,
       "The system's credential store cannot be used: the keyring has no default collection to keep passwords in; "
       "make one the default (in GNOME's \"Passwords and Keys\", for one) and try again.\n",
       kPlainTextQuestion},
      // Unlocking asks the user, with a prompt that this session cannot show.
      {"locked, not unlocked when asked", Keyring::unlocked, true, "The keyring is locked; unlock it and try again.\n",
       kPlainTextQuestion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::unique_ptr<PrivateSecretService>> service = PrivateSecretService::start(c.keyring);
    ASSERT_TRUE(service.ok()) << service.error().text();
    if (c.lock) {
      ASSERT_FALSE(service.value()->lockKeyring());
    }
    const std::string bus = service.value()->busAddress();
    // The first answer only: the question after it finds the input ended.
    std::map<std::string, std::string> env = checkPossible();
    env.insert({{"XDG_CONFIG_HOME", configHome()}, {"DBUS_SESSION_BUS_ADDRESS", bus}});
    const ProgramOutput out = setupWith("n\n", env);
    EXPECT_EQ(out.out.rfind(std::string(kLookingAtTheStore) + c.said + c.question, 0), 0U) << out.out;
    EXPECT_FALSE(fs::exists(folder_ + "/config.json"));
    // Telling it wrote nothing there.
    const ProgramOutput items =
        runProgram("gdbus",
                   {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                    "/org/freedesktop/secrets/collection/login", "--method", "org.freedesktop.DBus.Properties.Get",
                    "org.freedesktop.Secret.Collection", "Items"},
                   {{"DBUS_SESSION_BUS_ADDRESS", bus}});
    if (c.keyring == Keyring::unlocked) {
      EXPECT_EQ(items.out, "(<@ao []>,)\n") << items.err;
    }
  }
}

TEST_F(SetupProgramTest, AConfigJsonThatIsAFolderIsSaidBeforeThePortalIsAsked) {
  fs::create_directory(folder_ + "/config.json");
  const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", configHome()},
                                                  {"DBUS_SESSION_BUS_ADDRESS", kNoSessionBus}};
  const ProgramOutput out = setupWith("y\n", env);
  EXPECT_EQ(out.exitCode, 1) << out.out;
  EXPECT_NE(out.out.find("Setup cannot save config.json in the program's folder: " + folder_ +
                         "/config.json is a folder, not a file.\nMove that folder elsewhere, or remove it, then run "
                         "the setup again.\n"),
            std::string::npos)
      << out.out;
  EXPECT_EQ(out.out.find("Portal"), std::string::npos) << out.out;
  EXPECT_EQ(out.out.find("Replace it"), std::string::npos) << out.out;
  EXPECT_TRUE(fs::is_directory(folder_ + "/config.json"));
}

TEST_F(SetupProgramTest, UninstallRemovesOnlyItsOwnEntryAndSaysSoEachTime) {
  const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", configHome()},
                                                  {"DBUS_SESSION_BUS_ADDRESS", kNoSessionBus}};
  fs::create_directory(configHome() + "/autostart");
  const char* ours =
      "[Desktop Entry]\nType=Application\nName=portal-login\nExec=/x/portal-login --stay-signed-in\n"
      "X-Portal-Login=1\n";
  std::ofstream(entryPath()) << ours;
  std::ofstream(folder_ + "/config.json") << R"({"username": "jane", "password": "secret"})";
  const std::string config = "config.json is left where it is: " + folder_ + "/config.json";

  ProgramOutput first = runProgram(program(), {"--uninstall"}, env);
  EXPECT_EQ(first.exitCode, 0) << first.out;
  EXPECT_NE(first.out.find("Removed the entry that signed you in at every logon: " + entryPath()), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find(config), std::string::npos) << first.out;
  EXPECT_FALSE(fs::exists(entryPath()));

  ProgramOutput second = runProgram(program(), {"--uninstall"}, env);
  EXPECT_EQ(second.exitCode, 0) << second.out;
  EXPECT_NE(second.out.find("There is nothing to remove"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(config), std::string::npos) << second.out;

  // Without a config.json there is none to speak of.
  fs::remove(folder_ + "/config.json");
  std::ofstream(entryPath()) << ours;
  ProgramOutput without = runProgram(program(), {"--uninstall"}, env);
  EXPECT_EQ(without.exitCode, 0) << without.out;
  EXPECT_EQ(without.out.find("config.json"), std::string::npos) << without.out;

  // A file of that name that setup did not write stays; setup's settings
  // go all the same.
  std::ofstream(entryPath()) << "[Desktop Entry]\nType=Application\nExec=/x/portal-login\n";
  fs::create_directories(configHome() + "/portal-login");
  std::ofstream(settingsPath()) << encodeSettings({.portal = "http://10.0.0.1:8090/httpclient.html"});
  ProgramOutput theirs = runProgram(program(), {"--uninstall"}, env);
  EXPECT_EQ(theirs.exitCode, 1) << theirs.out;
  EXPECT_NE(theirs.out.find("is not an entry this program wrote; it is left as it is"), std::string::npos)
      << theirs.out;
  EXPECT_NE(theirs.out.find("Removed setup's settings: " + settingsPath()), std::string::npos) << theirs.out;
  // No store here, and setup kept nothing in one: nothing is said of it.
  EXPECT_EQ(theirs.out.find("credential store"), std::string::npos) << theirs.out;
  EXPECT_TRUE(fs::exists(entryPath()));
  EXPECT_FALSE(fs::exists(settingsPath()));
}

}  // namespace
}  // namespace portal
