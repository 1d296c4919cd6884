// The whole program against the demo portal and a real Chromium.
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/installed_program.h"
#include "testsupport/portal_server.h"
#include "testsupport/run_program.h"

namespace portal {
namespace {

using std::chrono::seconds;

const std::regex kFatalLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d FATAL: (.*)\n)");

class ProgramBrowserTest : public InstalledProgramTest {
 protected:
  // The text after "FATAL: " when `output` is exactly one fatal line.
  static std::string fatalText(const std::string& output) {
    std::smatch m;
    if (!std::regex_match(output, m, kFatalLine)) return "<not one fatal line: " + output + ">";
    return m[1];
  }
};

TEST_F(ProgramBrowserTest, SignsInWithTheConfiguredCredentials) {
  struct Case {
    const char* config;
    const char* username;
    // Null when the page sends nothing: it asks for a password instead.
    const char* password;
  };
  const Case cases[] = {
      {R"({"username":"jane","password":"secret"})", "jane", "secret"},
      {R"({"username":"a b \"c\" \\d","password":"!@#$%^&*()_+{}|:<>?~ 'x'"})", "a b \"c\" \\d",
       "!@#$%^&*()_+{}|:<>?~ 'x'"},
      {R"({"username":"Jürgen Øster","password":"päss€ 😀"})", "Jürgen Øster", "päss€ 😀"},
      {R"({"USERNAME":"caps","Password":"mixed"})", "caps", "mixed"},
      {R"({"username":"only-name"})", "only-name", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    auto portal = PortalServer::start(8090);
    ASSERT_TRUE(portal.ok()) << portal.error().text();
    writeConfig(c.config);
    ProgramOutput out = runLogin();
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.out, "");
    auto login = portal.value()->waitForLogin(seconds(c.password ? 10 : 2));
    if (c.password) {
      ASSERT_TRUE(login);
      EXPECT_EQ(login->username, c.username);
      EXPECT_EQ(login->password, c.password);
    } else {
      EXPECT_FALSE(login);
    }
    // The program leaves its browser running with its profile.
    EXPECT_FALSE(browserEnvironment().browserProcessesAlive().empty());
    EXPECT_TRUE(browserEnvironment().profileDirectoryExists());
    ASSERT_FALSE(browserEnvironment().endBrowsers());
  }
}

TEST_F(ProgramBrowserTest, WaitsForTheUserNameFieldUntilTheBrowserIsGone) {
  std::string page = folder_ + "/no-field.html";
  std::ofstream(page) << "<html><body><input name=\"user\"><a href=\"javascript:submitRequest()\">x</a></body></html>";
  auto portal = PortalServer::start(8090, {}, page);
  ASSERT_TRUE(portal.ok()) << portal.error().text();
  writeConfig(R"({"username":"u","password":"p"})");
  auto run = std::async(std::launch::async, [this] { return runLogin(seconds(60)); });
  ASSERT_TRUE(portal.value()->http().waitForRequest(
      [](const HttpRequestRecord& r) { return r.path() == "/httpclient.html"; }, seconds(30)));
  // Still waiting a while later.
  EXPECT_EQ(run.wait_for(seconds(1)), std::future_status::timeout);
  ASSERT_FALSE(browserEnvironment().endBrowsers());
  ProgramOutput out = run.get();
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(fatalText(out.err), "context canceled");
  EXPECT_TRUE(portal.value()->logins().empty());
}

TEST_F(ProgramBrowserTest, ReportsAnUnreachablePortal) {
  writeConfig(R"({"username":"u","password":"p"})");
  ProgramOutput out = runLogin();
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(fatalText(out.err), "page load error net::ERR_CONNECTION_REFUSED");
  // The browser stays open on the error page.
  EXPECT_FALSE(browserEnvironment().browserProcessesAlive().empty());
}

TEST_F(ProgramBrowserTest, StartedWithoutStandardErrorWritesItsFatalLineToTheLog) {
  writeConfig(R"({"username":"u","password":"p"})");
  // The failure comes once the browser has started, when the program has
  // files, pipes and sockets open that could have taken a closed number.
  for (const char* closed : {"2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    ProgramOutput out = runLoginWith(closed);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "");
    const std::string log = folder_ + "/portal-login.log";
    std::ifstream logFile(log);
    EXPECT_EQ(fatalText(std::string(std::istreambuf_iterator<char>(logFile), {})),
              "page load error net::ERR_CONNECTION_REFUSED");
    std::filesystem::remove(log);
    ASSERT_FALSE(browserEnvironment().endBrowsers());
  }
}

}  // namespace
}  // namespace portal
