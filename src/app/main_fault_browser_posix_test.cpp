// The whole program while its browser dies under it: killed or crashed in
// each phase of a run, and a browser that never announces its DevTools
// address. Every such run must end promptly with one fatal line, and no
// run may give the credentials away.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/browser_environment.h"
#include "testsupport/browser_faults.h"
#include "testsupport/installed_program.h"
#include "testsupport/local_http_server.h"
#include "testsupport/run_program.h"

namespace portal {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr auto kFaultToExitLimit = 1s;
constexpr auto kPhaseLimit = 30s;
// The program's opening handshake is some 200 bytes and each start-up
// command under a hundred: past this, the browser has the handshake and the
// first commands of the attach conversation.
constexpr std::uint64_t kHandshakeAndFirstCommands = 400;

// Distinctive credentials, non-ASCII included. The ASCII tags also catch a
// copy that was escaped or re-encoded on the way.
constexpr const char* kUsername = "zqUSRk7-J\u00fcrgen-\u03a9mega";
constexpr const char* kPassword = "xwPWDj9-p\u00e4ss\u20ac-\u79d8\u5bc6-\U0001F600";
const std::vector<std::string> kSecrets = {kUsername, kPassword, "zqUSRk7", "xwPWDj9"};

// A login page whose fields tell the server when the program acts on them.
// The reports are synchronous requests, so the page is still inside the
// key or mouse event, and the program still waits for its reply, while the
// test kills the browser.
std::string loginPage(bool userNameHidden) {
  return std::string(R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>sign in</title>
<script>
  function report(what) {
    var request = new XMLHttpRequest();
    request.open("GET", "/fault?" + what, false);
    try { request.send(); } catch (e) {}
  }
  function submitRequest() {}
</script></head>
<body onload="report('loaded')">
<form name="login">
  <input name="username" onkeydown="report('keydown')")html") +
         (userNameHidden ? R"( style="display:none")" : "") + R"html(>
  <input type="password" name="password">
  <a href="javascript:submitRequest()" onmousedown="report('mousedown')">Sign in</a>
</form>
</body></html>
)html";
}

// Where a run is when its browser dies.
enum class Phase {
  Launching,   // the browser has just started and printed nothing yet
  Announcing,  // the browser is announcing its DevTools address
  Attaching,   // the program has just connected and attaches the tab
  Navigating,  // the portal has the page request and has not answered
  Waiting,     // the page is loaded and the user-name field stays hidden
  Typing,      // the page is handling the first key of the user name
  Clicking,    // the page is handling the press on the submit link
};

struct FaultCase {
  Phase phase;
  int signal;
};

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::Launching: return "Launching";
    case Phase::Announcing: return "Announcing";
    case Phase::Attaching: return "Attaching";
    case Phase::Navigating: return "Navigating";
    case Phase::Waiting: return "Waiting";
    case Phase::Typing: return "Typing";
    case Phase::Clicking: return "Clicking";
  }
  return "?";
}

// The fatal messages a dying browser may cause in each phase. Around the
// connection the kill can land a little earlier or later than aimed, so
// those phases accept what their neighbours report; so does a crash at
// launch, after which the browser may still announce itself before it dies.
const std::regex& expectedMessage(Phase phase, int signal) {
  static const std::regex launching("chrome failed to start:(\n[\\s\\S]*)?");
  static const std::regex connecting(
      "chrome failed to start:(\n[\\s\\S]*)?|could not dial \"ws://[^\"]*\": .+|context canceled|"
      "unable to execute \\*[a-z]+\\.[A-Za-z]+Params: context canceled");
  static const std::regex canceled("context canceled");
  switch (phase) {
    case Phase::Launching: return signal == SIGKILL ? launching : connecting;
    case Phase::Announcing:
    case Phase::Attaching: return connecting;
    default: return canceled;
  }
}

// Standard error as the program must leave it after a failure: any number
// of "ERROR: " lines, then one "FATAL: " line whose message runs to the end.
// Returns that message, or a description of what was wrong.
std::optional<std::string> fatalMessage(const std::string& err, std::string* problem) {
  static const std::regex shape(
      R"(((?:\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ERROR: [^\n]*\n)*)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d FATAL: ([\s\S]*)\n)");
  std::smatch m;
  if (!std::regex_match(err, m, shape)) {
    *problem = "standard error is not error lines and one fatal line:\n" + err;
    return std::nullopt;
  }
  std::string message = m[2];
  if (message.find("FATAL: ") != std::string::npos) {
    *problem = "more than one fatal line:\n" + err;
    return std::nullopt;
  }
  return message;
}

class ProgramFaultBrowserTest : public InstalledProgramTest {
 protected:
  void SetUp() override {
    InstalledProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    writeConfig(std::string(R"({"username":")") + kUsername + R"(","password":")" + kPassword + R"("})");
  }

  // Neither credential in the program's output, on the browser's command
  // line, or in any file the program could have written: in its own folder
  // only the configuration holds them (which also shows that the scan finds
  // them), and nothing under the test's temporary and configuration folders
  // does. The browser profile is left out: it is the browser's, which may
  // keep what was typed into a page, as it would for any user.
  void expectNoSecretsLeaked(const ProgramOutput& out, const std::string& browserCommandLine) {
    for (const auto& secret : kSecrets) {
      EXPECT_EQ(out.out.find(secret), std::string::npos) << "standard output holds " << secret;
      EXPECT_EQ(out.err.find(secret), std::string::npos) << "standard error holds " << secret;
      EXPECT_EQ(browserCommandLine.find(secret), std::string::npos) << "the browser's command line holds " << secret;
    }
    EXPECT_EQ(filesContainingAny(folder_, kSecrets, {}), std::vector<std::string>{folder_ + "/config.json"});
    const std::string profiles = browserEnvironment().tempDirectory() + "/portal-login-profile-";
    EXPECT_EQ(filesContainingAny(browserEnvironment().folder(), kSecrets, {profiles}), std::vector<std::string>{});
  }
};

class ProgramFaultPhaseBrowserTest : public ProgramFaultBrowserTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    ProgramFaultBrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(installPidRecordingWrapper(browserEnvironment()));
  }
};

TEST_P(ProgramFaultPhaseBrowserTest, EndsWithOneFatalLineRightAfterTheBrowserDies) {
  const FaultCase fault = GetParam();
  BrowserKiller killer(browserEnvironment(), fault.signal);
  auto server = LocalHttpServer::start(8090);
  ASSERT_TRUE(server.ok()) << server.error().text();
  LocalHttpServer& portal = *server.value();
  // Until the typing phases the user-name field stays hidden, so that the
  // run cannot finish: a crashing browser may go on serving the program
  // for seconds before it dies.
  const std::string page = loginPage(fault.phase < Phase::Typing);
  portal.handle("/httpclient.html", [&](const HttpRequestRecord&) {
    if (fault.phase == Phase::Navigating) killer.kill();
    return HttpResponse(200, "text/html; charset=utf-8", page);
  });
  portal.handle("/fault", [&](const HttpRequestRecord& request) {
    if ((fault.phase == Phase::Typing && request.target.ends_with("?keydown")) ||
        (fault.phase == Phase::Clicking && request.target.ends_with("?mousedown"))) {
      killer.kill();
    }
    return HttpResponse(204, "text/plain", "");
  });

  auto run = std::async(std::launch::async, [this] { return runLogin(kPhaseLimit * 2); });
  switch (fault.phase) {
    case Phase::Launching:
      ASSERT_TRUE(waitForBrowserProcess(browserEnvironment(), kPhaseLimit));
      killer.kill();
      break;
    case Phase::Announcing:
      ASSERT_TRUE(waitForDevToolsPort(browserEnvironment(), kPhaseLimit));
      killer.kill();
      break;
    case Phase::Attaching: {
      auto port = waitForDevToolsPort(browserEnvironment(), kPhaseLimit);
      ASSERT_TRUE(port);
      ASSERT_TRUE(waitForBytesReceivedOnPort(*port, kHandshakeAndFirstCommands, kPhaseLimit));
      killer.kill();
      break;
    }
    case Phase::Waiting:
      ASSERT_TRUE(
          portal.waitForRequest([](const HttpRequestRecord& r) { return r.target == "/fault?loaded"; }, kPhaseLimit));
      // Long enough for the program to be polling for the hidden field.
      std::this_thread::sleep_for(300ms);
      killer.kill();
      break;
    default: break;  // the portal kills the browser
  }
  // The kill may come from the portal's thread; the run may also end
  // without one, which the checks below report.
  while (!killer.killedAt() && run.wait_for(1ms) != std::future_status::ready) {
  }
  const auto diedAt = killer.waitUntilDead(kPhaseLimit);
  ProgramOutput out = run.get();

  auto killedAt = killer.killedAt();
  ASSERT_TRUE(killedAt) << "the browser was never killed; status " << out.exitCode << ", stderr:\n" << out.err;
  EXPECT_FALSE(out.timedOut);
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(out.out, "");
  std::string problem;
  auto message = fatalMessage(out.err, &problem);
  EXPECT_TRUE(message) << problem;
  if (message) {
    EXPECT_TRUE(std::regex_match(*message, expectedMessage(fault.phase, fault.signal))) << *message;
  }
  // The program can only notice a browser that has died. A killed browser
  // dies at once; a crashed one first runs its crash handler, which can
  // take seconds (its reporter waits for a helper that has no reader for
  // its output any more), and that time is the browser's, not ours.
  ASSERT_TRUE(diedAt) << "the browser outlived its signal";
  const auto signalToDeath = std::chrono::duration_cast<milliseconds>(*diedAt - *killedAt);
  const auto deathToExit = std::chrono::duration_cast<milliseconds>(out.exitedAt - *diedAt);
  EXPECT_LE(deathToExit, kFaultToExitLimit);
  if (fault.signal == SIGKILL) {
    EXPECT_LE(signalToDeath + deathToExit, kFaultToExitLimit);
  }
  RecordProperty("signal_to_death_ms", static_cast<int>(signalToDeath.count()));
  RecordProperty("death_to_exit_ms", static_cast<int>(deathToExit.count()));
  std::printf("%s, signal %d: browser dead %lld ms after the signal, program exit %lld ms after that: %s\n",
              phaseName(fault.phase), fault.signal, static_cast<long long>(signalToDeath.count()),
              static_cast<long long>(deathToExit.count()), message.value_or(problem).c_str());
  expectNoSecretsLeaked(out, killer.commandLine());
}

// How test listings name a case.
void PrintTo(const FaultCase& fault, std::ostream* out) {
  *out << phaseName(fault.phase) << (fault.signal == SIGKILL ? ", killed" : ", crashed");
}

std::string caseName(const ::testing::TestParamInfo<FaultCase>& info) {
  return std::string(phaseName(info.param.phase)) + (info.param.signal == SIGKILL ? "_Killed" : "_Crashed");
}

std::vector<FaultCase> everyPhaseAndSignal() {
  std::vector<FaultCase> cases;
  for (Phase phase : {Phase::Launching, Phase::Announcing, Phase::Attaching, Phase::Navigating, Phase::Waiting,
                      Phase::Typing, Phase::Clicking}) {
    for (int signal : {SIGKILL, SIGSEGV}) cases.push_back({phase, signal});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, ProgramFaultPhaseBrowserTest, ::testing::ValuesIn(everyPhaseAndSignal()),
                         caseName);

TEST_F(ProgramFaultBrowserTest, GivesUpOnABrowserThatNeverAnnouncesItsAddress) {
  // It prints something else, then lives on; its command line keeps ours,
  // the profile folder included, so the environment can end it.
  ASSERT_FALSE(installStandInBrowser(browserEnvironment(),
                                     "#!/bin/bash\necho 'stand-in browser: no DevTools here' >&2\n"
                                     "exec -a \"stand-in-browser $*\" sleep 600\n"));
  const auto started = std::chrono::steady_clock::now();
  ProgramOutput out = runLogin(60s);
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(out.out, "");
  std::string problem;
  EXPECT_EQ(fatalMessage(out.err, &problem).value_or(problem), "websocket url timeout reached");
  EXPECT_GE(out.exitedAt - started, 20s);
  // The program leaves the browser and its profile behind, as after any run.
  const auto standIns = browserEnvironment().browserProcessesAlive();
  ASSERT_EQ(standIns.size(), 1u);
  EXPECT_TRUE(browserEnvironment().profileDirectoryExists());
  std::ifstream commandLine("/proc/" + std::to_string(standIns[0]) + "/cmdline");
  expectNoSecretsLeaked(out, std::string(std::istreambuf_iterator<char>(commandLine), {}));
}

}  // namespace
}  // namespace portal
