#include "testsupport/installed_program.h"

#include <filesystem>
#include <fstream>

#include "platform/temp_dir.h"
#include "portal/portal_login.h"

namespace portal {

namespace fs = std::filesystem;

void InstalledProgramTest::SetUp() {
  if (portalUrl() != kTestPortalUrl) GTEST_SKIP() << "built for another portal host: " << portalUrl();
  // Outside the environment's folder (made before it sets TMPDIR), whose
  // processes are all ended as browsers.
  folder_ = makeTempDirectory("portal-login-installed-").value();
  BrowserTest::SetUp();
  fs::copy_file(PORTAL_LOGIN_EXE, folder_ + "/portal-login");
  fs::permissions(folder_ + "/portal-login", fs::perms::owner_all);
}

void InstalledProgramTest::TearDown() {
  BrowserTest::TearDown();
  if (!folder_.empty()) removeTree(folder_);
}

void InstalledProgramTest::writeConfig(const std::string& json) {
  std::ofstream(folder_ + "/config.json", std::ios::binary) << json;
}

ProgramOutput InstalledProgramTest::runLogin(std::chrono::milliseconds timeout) {
  return runProgram(folder_ + "/portal-login", {}, browserEnvironment().environmentFor(), timeout);
}

ProgramOutput InstalledProgramTest::runLoginWith(const std::string& words) {
  return runProgram("/bin/sh", {"-c", "exec \"$0\" " + words, folder_ + "/portal-login"},
                    browserEnvironment().environmentFor());
}

}  // namespace portal
