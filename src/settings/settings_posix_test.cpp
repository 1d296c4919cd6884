#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"
#include "settings/settings.h"
#include "testsupport/environment_variable.h"

namespace portal {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

// The user's settings folder in a folder of the test's own.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = makeTempDirectory("portal-login-settings-").value();
    setEnvironmentVariable("XDG_CONFIG_HOME", home_ + "/config");
  }
  void TearDown() override {
    setEnvironmentVariable("XDG_CONFIG_HOME", std::nullopt);
    removeTree(home_);
  }
  std::string path() const { return home_ + "/config/portal-login/settings.json"; }
  std::string home_;
};

TEST_F(SettingsFileTest, IsSavedForTheUserAloneReadBackAndRemoved) {
  Result<std::optional<Settings>> none = readSettings();
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_FALSE(none.value());
  Result<bool> nothingRemoved = removeSettings();
  ASSERT_TRUE(nothingRemoved.ok());
  EXPECT_FALSE(nothingRemoved.value());

  ASSERT_FALSE(saveSettings({"http://127.0.0.2:18090/httpclient.html", true}));
  EXPECT_EQ(settingsPath().value(), path());
  EXPECT_EQ(modeOf(path()), 0600U);
  EXPECT_EQ(modeOf(home_ + "/config/portal-login"), 0700U);
  Result<std::optional<Settings>> read = readSettings();
  ASSERT_TRUE(read.ok()) << read.error().text();
  ASSERT_TRUE(read.value());
  EXPECT_EQ(read.value()->portal, "http://127.0.0.2:18090/httpclient.html");
  EXPECT_TRUE(read.value()->storedCredentials);

  Result<bool> removed = removeSettings();
  ASSERT_TRUE(removed.ok()) << removed.error().text();
  EXPECT_TRUE(removed.value());
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(SettingsFileTest, AFileThatCannotBeUsedIsAnErrorThatNamesIt) {
  fs::create_directories(home_ + "/config/portal-login");
  std::ofstream(path()) << R"({"portal": "10.0.0.1", "credentials": "keyring"})";
  Result<std::optional<Settings>> read = readSettings();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text(), path() + ": \"credentials\" must be \"credential store\" or \"config.json\"");

  // Never read through a link.
  fs::remove(path());
  std::ofstream(home_ + "/elsewhere.json") << R"({"portal": "10.0.0.1", "credentials": "config.json"})";
  fs::create_symlink(home_ + "/elsewhere.json", path());
  read = readSettings();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text(), path() + " is a link, not a file");
}

}  // namespace
}  // namespace portal
