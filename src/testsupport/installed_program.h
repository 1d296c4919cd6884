#pragma once

#include <chrono>
#include <string>

#include "testsupport/browser_environment.h"
#include "testsupport/run_program.h"

namespace portal {

// The portal address of test builds: the tests serve it themselves.
inline constexpr const char* kTestPortalUrl = "http://127.0.0.1:8090/httpclient.html";

// A session bus address where nothing listens: a program given it finds no
// credential store, whatever runs on the machine.
inline constexpr const char* kNoSessionBus = "unix:path=/nonexistent/portal-login-test-bus";

// The real program installed as a user installs it, alone in a folder where
// it looks for its config.json, and run against the test browser
// environment. Skips when the program was built for another portal host.
// The test's thread only.
class InstalledProgramTest : public BrowserTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void writeConfig(const std::string& json);
  ProgramOutput runLogin(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // runLogin through the shell, with `words` after the program: its
  // arguments and redirections (e.g. "2>&-" starts it with standard error
  // closed).
  ProgramOutput runLoginWith(const std::string& words);

  std::string folder_;
};

}  // namespace portal
