// The whole program with --portal, against the test portal on an address
// other than the built-in one and a real Chromium, in both modes.
#include <csignal>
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

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kPortalArgument = "127.0.0.2:18090";

class PortalOptionBrowserTest : public InstalledProgramTest {
 protected:
  void SetUp() override {
    InstalledProgramTest::SetUp();
    if (IsSkipped()) return;
    writeConfig(R"({"username":"jane","password":"secret"})");
  }

  std::map<std::string, std::string> environment() {
    auto env = browserEnvironment().environmentFor();
    // The watcher's lock lives here, away from any other run on the machine.
    env["XDG_RUNTIME_DIR"] = folder_;
    return env;
  }

  ProgramOutput run(const std::vector<std::string>& args) {
    return runProgram(folder_ + "/portal-login", args, environment(), seconds(60));
  }

  static std::unique_ptr<PortalServer> startPortal() {
    auto portal = PortalServer::start(18090, {}, demoPortalPagePath(), "127.0.0.2");
    EXPECT_TRUE(portal.ok()) << portal.error().text();
    return portal.ok() ? std::move(portal.value()) : nullptr;
  }
};

TEST_F(PortalOptionBrowserTest, SignsInOnceAtTheGivenPortal) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  // Nothing listens on the built-in address: a run that went there fails.
  ProgramOutput out = run({"--portal", kPortalArgument});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.err, "");
  auto login = portal->waitForLogin(seconds(10));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "jane");
  EXPECT_EQ(login->password, "secret");
}

TEST_F(PortalOptionBrowserTest, StaysSignedInAtTheGivenPortal) {
  auto portal = startPortal();
  ASSERT_TRUE(portal);
  // The second keep-alive learns that the session was dropped: the program
  // must be watching the given page to sign in there again.
  portal->setKeepAliveInterval(milliseconds(500));
  portal->setLiveAnswers({"ack", "nack", "ack"});
  LiveOutput live;
  auto watch = std::async(std::launch::async, [this, &live, env = environment()] {
    return runProgram(folder_ + "/portal-login", {"--portal=" + std::string(kPortalArgument), "--stay-signed-in"}, env,
                      seconds(120), &live);
  });
  EXPECT_TRUE(live.waitFor("signed in\n", 2, seconds(30)));
  for (long pid : processesWhoseCommandLineContains(folder_ + "/portal-login")) {
    ::kill(static_cast<pid_t>(pid), SIGTERM);
  }
  ProgramOutput out = watch.get();
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(lineMessages(out.err),
            (std::vector<std::string>{"signed in", "session dropped; signing in again", "signed in"}));
  EXPECT_EQ(portal->logins().size(), 2U);
}

TEST_F(PortalOptionBrowserTest, AnInvalidAddressEndsTheRunBeforeAnyBrowserStarts) {
  for (const char* mode : {"", "--stay-signed-in"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"--portal", "http://127.0.0.2:18090/#top"};
    if (*mode != 0) args.emplace_back(mode);
    ProgramOutput out = run(args);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(lineMessages(out.err), (std::vector<std::string>{R"(FATAL: invalid portal address )"
                                                               R"("http://127.0.0.2:18090/#top": )"
                                                               R"(a fragment ("#...") cannot be part of it)"}));
    EXPECT_TRUE(browserEnvironment().browserProcessesAlive().empty());
    EXPECT_FALSE(browserEnvironment().profileDirectoryExists());
  }
}

}  // namespace
}  // namespace portal
