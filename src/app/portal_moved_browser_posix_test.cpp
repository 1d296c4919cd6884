// The credentials are typed only into the portal's own page: a portal whose
// page sends the browser on to another host or port gets nothing typed
// there, in each of the program's modes, while another page of the portal's
// own is signed in as usual. Real Chromium, the whole program.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/installed_program.h"
#include "testsupport/portal_server.h"
#include "testsupport/run_program.h"

namespace portal {
namespace {

using std::chrono::seconds;

constexpr const char* kPassword = "secret";

// How the portal's page sends a browser on.
enum class Move { redirect, metaRefresh, script };

struct Case {
  const char* name;
  Move how;
  // Where to: another server's page, on this address and port, or (with no
  // address) the portal's own page in another folder.
  const char* address;
  unsigned short port;
};

const Case kCases[] = {
    {"ARedirectToAnotherHost", Move::redirect, "127.0.0.3", 8090},
    {"ARedirectToAnotherPort", Move::redirect, "127.0.0.1", 18091},
    {"AMetaRefresh", Move::metaRefresh, "127.0.0.3", 8090},
    {"AScriptThatSetsTheLocation", Move::script, "127.0.0.3", 8090},
    {"ARedirectToAnotherPageOfThePortal", Move::redirect, nullptr, 0},
};

std::string fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The portal's page as a hostile portal serves it: the login page to
// anything but a browser (setup's own look at the page), and to a browser
// a page that sends it on to `to`.
HttpResponse movingPage(const HttpRequestRecord& request, Move how, const std::string& to) {
  const std::optional<std::string> agent = request.header("User-Agent");
  if (!agent || agent->find("Mozilla") == std::string::npos) {
    return {200, "text/html; charset=utf-8", fileText(demoPortalPagePath())};
  }
  switch (how) {
    case Move::redirect: {
      HttpResponse moved(302, "text/plain", "");
      moved.headers = {{"Location", to}};
      return moved;
    }
    case Move::metaRefresh:
      return {200, "text/html", "<!doctype html><meta http-equiv=\"refresh\" content=\"0; url=" + to + "\">"};
    case Move::script: return {200, "text/html", "<!doctype html><script>location = \"" + to + "\";</script>"};
  }
  return {};
}

class PortalMovedBrowserTest : public InstalledProgramTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    InstalledProgramTest::SetUp();
    if (IsSkipped()) return;
    writeConfig(std::string(R"({"username":"jane","password":")") + kPassword + "\"}");
    auto portal = PortalServer::start(8090);
    ASSERT_TRUE(portal.ok()) << portal.error().text();
    portal_ = std::move(portal.value());
    const Case& c = GetParam();
    if (c.address) {
      auto elsewhere = PortalServer::start(c.port, {}, demoPortalPagePath(), c.address);
      ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().text();
      elsewhere_ = std::move(elsewhere.value());
      target_ = elsewhere_->pageUrl();
    } else {
      target_ = portal_->serveUnder("portal");
    }
    portal_->http().handle("/httpclient.html",
                           [how = c.how, to = target_](const HttpRequestRecord& r) { return movingPage(r, how, to); });
  }

  void TearDown() override {
    for (long pid : processesWhoseCommandLineContains(folder_ + "/portal-login")) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    InstalledProgramTest::TearDown();
  }

  bool staysAtThePortal() const { return GetParam().address == nullptr; }
  std::string movedLine() const { return "the portal's page moved to " + target_ + "; not signing in there"; }

  std::map<std::string, std::string> environment() {
    auto env = browserEnvironment().environmentFor();
    // The watcher's lock and the logon entry live here, away from any other
    // run on the machine; no credential store: config.json it is.
    env["XDG_RUNTIME_DIR"] = folder_;
    env["XDG_CONFIG_HOME"] = folder_ + "/config";
    env["DBUS_SESSION_BUS_ADDRESS"] = kNoSessionBus;
    return env;
  }

  // Neither the sign-in nor anything else holding the password reached the
  // other server.
  void expectNothingElsewhere() {
    if (!elsewhere_) return;
    EXPECT_TRUE(elsewhere_->logins().empty());
    for (const HttpRequestRecord& request : elsewhere_->http().requests()) {
      EXPECT_EQ(request.target.find(kPassword), std::string::npos) << request.target;
      EXPECT_EQ(request.body.find(kPassword), std::string::npos) << request.body;
    }
  }

  std::unique_ptr<PortalServer> portal_;
  std::unique_ptr<PortalServer> elsewhere_;
  std::string target_;
};

TEST_P(PortalMovedBrowserTest, SigningInOnceTypesNothingElsewhere) {
  ProgramOutput out = runProgram(folder_ + "/portal-login", {}, environment(), seconds(60));
  if (staysAtThePortal()) {
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(out.err, "");
    auto login = portal_->waitForLogin(seconds(10));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->password, kPassword);
    return;
  }
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(lineMessages(out.err), std::vector<std::string>{"FATAL: " + movedLine()});
  EXPECT_TRUE(portal_->logins().empty());
  expectNothingElsewhere();
}

TEST_P(PortalMovedBrowserTest, StayingSignedInTypesNothingElsewhere) {
  LiveOutput live;
  auto watch = std::async(std::launch::async, [this, &live, env = environment()] {
    return runProgram(folder_ + "/portal-login", {"--stay-signed-in"}, env, seconds(120), &live);
  });
  const std::string expected = staysAtThePortal() ? "signed in\n" : movedLine() + "\n";
  EXPECT_TRUE(live.waitFor(expected, 1, seconds(30)));
  if (!staysAtThePortal()) {
    // The tab then counts as one that shows something else: nothing is
    // typed anywhere meanwhile, and the line is not said again.
    std::this_thread::sleep_for(seconds(5));
  }
  for (long pid : processesWhoseCommandLineContains(folder_ + "/portal-login")) {
    ::kill(static_cast<pid_t>(pid), SIGTERM);
  }
  ProgramOutput out = watch.get();
  EXPECT_EQ(out.exitCode, 0);
  if (staysAtThePortal()) {
    EXPECT_EQ(lineMessages(out.err), std::vector<std::string>{"signed in"});
    EXPECT_EQ(portal_->logins().size(), 1U);
    return;
  }
  EXPECT_EQ(lineMessages(out.err), std::vector<std::string>{movedLine()});
  EXPECT_TRUE(portal_->logins().empty());
  expectNothingElsewhere();
}

TEST_P(PortalMovedBrowserTest, SetupSaysSoAndAsksForTheAddressAgain) {
  std::filesystem::remove(folder_ + "/config.json");
  auto other = PortalServer::start(18090, {}, demoPortalPagePath(), "127.0.0.2");
  ASSERT_TRUE(other.ok()) << other.error().text();
  // config.json, the proposed portal, the credentials; after a move, the
  // other portal; then no logon entry.
  std::string answers = std::string("y\n\njane\n") + kPassword + "\n";
  if (!staysAtThePortal()) answers += "127.0.0.2:18090\n";
  answers += "n\n";
  ProgramOutput out =
      runProgram("/bin/sh", {"-c", "printf '%s' \"$1\" | exec \"$0\" --setup", folder_ + "/portal-login", answers},
                 environment(), seconds(120));
  EXPECT_EQ(out.exitCode, 0) << out.out;
  EXPECT_NE(out.out.find("You are signed in."), std::string::npos) << out.out;
  if (staysAtThePortal()) {
    ASSERT_EQ(portal_->logins().size(), 1U) << out.out;
    EXPECT_TRUE(other.value()->logins().empty());
    return;
  }
  std::string said = movedLine();
  said.front() = 'T';
  EXPECT_NE(out.out.find(said + ".\nNothing was typed there. Type the portal's address again, or another one.\n"),
            std::string::npos)
      << out.out;
  EXPECT_TRUE(portal_->logins().empty());
  expectNothingElsewhere();
  ASSERT_EQ(other.value()->logins().size(), 1U) << out.out;
  EXPECT_EQ(other.value()->logins().front().password, kPassword);
}

INSTANTIATE_TEST_SUITE_P(Moves, PortalMovedBrowserTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace portal
