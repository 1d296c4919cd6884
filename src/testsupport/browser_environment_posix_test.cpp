#include "testsupport/browser_environment.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/environment.h"
#include "platform/executable_lookup.h"
#include "platform/process.h"
#include "testsupport/portal_server.h"

namespace portal {
namespace {

using namespace std::chrono_literals;

// Chromium started through the environment's wrapper, its output read on a
// thread of its own to the end so that the browser never blocks on a full
// pipe. Ending it ends every browser of the environment. The test's thread.
class StartedChromium {
 public:
  StartedChromium(BrowserEnvironment& environment, const std::vector<std::string>& args) : environment_(environment) {
    auto started = ChildProcess::start(environment.chromiumWrapper(), args);
    if (!started.ok()) {
      ADD_FAILURE() << started.error().text();
      devToolsLine_.set_value("");
      return;
    }
    process_ = std::move(started.value().process);
    reader_ = std::thread([this, output = std::move(started.value().output)]() mutable { readAll(output); });
  }

  ~StartedChromium() {
    if (Error error = environment_.endBrowsers()) ADD_FAILURE() << error.text();
    if (reader_.joinable()) {
      process_.waitForExit();
      reader_.join();
    }
  }

  long id() const { return process_.id(); }

  // The rest of the first line that begins "DevTools listening on", or an
  // empty text if the output ended or a minute passed without one.
  std::string devToolsAddress() {
    if (address_.wait_for(60s) != std::future_status::ready) return "";
    return address_.get();
  }

 private:
  void readAll(PipeReader& output) {
    std::string pending;
    bool found = false;
    char buffer[4096];
    for (;;) {
      auto got = output.read(buffer, sizeof buffer);
      if (!got.ok() || got.value() == 0) break;
      pending.append(buffer, got.value());
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        const std::string prefix = "DevTools listening on ";
        if (!found && line.starts_with(prefix)) {
          found = true;
          devToolsLine_.set_value(line.substr(prefix.size()));
        }
      }
    }
    if (!found) devToolsLine_.set_value("");
  }

  BrowserEnvironment& environment_;
  ChildProcess process_;
  std::promise<std::string> devToolsLine_;
  std::future<std::string> address_ = devToolsLine_.get_future();
  std::thread reader_;
};

TEST(BrowserEnvironmentTest, RunsVisibleChromiumThroughTheWrapperAndEndsItCompletely) {
  const auto outerTmpdir = environmentVariable("TMPDIR");
  auto created = BrowserEnvironment::create();
  ASSERT_TRUE(created.ok()) << created.error().text();
  auto environment = std::move(created).value();
  const std::string folder = environment->folder();

  EXPECT_EQ(environmentVariable("TMPDIR"), environment->tempDirectory());
  auto resolved = lookupExecutable("chromium");
  ASSERT_TRUE(resolved.ok()) << resolved.error().text();
  EXPECT_EQ(resolved.value(), environment->chromiumWrapper());
  EXPECT_FALSE(environment->profileDirectoryExists());

  std::vector<long> seen;
  {
    // Named like the program's own profiles, which is what the environment
    // looks for.
    const std::string profile = environment->tempDirectory() + "/portal-login-profile-1";
    StartedChromium browser(
        *environment, {"--remote-debugging-port=0", "--user-data-dir=" + profile, "--no-first-run", "about:blank"});
    const std::string address = browser.devToolsAddress();
    EXPECT_TRUE(address.starts_with("ws://127.0.0.1:")) << address;
    EXPECT_NE(address.find("/devtools/browser/"), std::string::npos) << address;

    seen = environment->browserProcessesAlive();
    EXPECT_NE(std::find(seen.begin(), seen.end(), browser.id()), seen.end());
    EXPECT_TRUE(environment->profileDirectoryExists());
  }
  EXPECT_TRUE(environment->browserProcessesAlive().empty());

  environment.reset();
  EXPECT_TRUE(processesWhoseCommandLineContains(folder + "/").empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(environmentVariable("TMPDIR"), outerTmpdir);
  EXPECT_FALSE(seen.empty());
}

class BrowserPortalTest : public BrowserTest {};

// The demo page, driven by a same-origin frame that fills the fields and
// calls the page's own submit script, posts what a user would have typed.
TEST_F(BrowserPortalTest, ChromiumLoadsTheDemoPortalAndItsSubmitScriptPostsTheFields) {
  auto started = PortalServer::start();
  ASSERT_TRUE(started.ok()) << started.error().text();
  auto& portal = *started.value();
  portal.http().serve("/fill.html", "text/html; charset=utf-8", R"(<!DOCTYPE html>
<meta charset="utf-8">
<iframe id="portal" src="/httpclient.html"></iframe>
<script>
  document.getElementById("portal").onload = function () {
    var page = this.contentWindow, form = page.document.forms.login;
    form.username.value = "J\u00fcrgen & co";
    form.password.value = "p@ss w=rd+%\u20ac";
    page.submitRequest();
  };
</script>)");

  StartedChromium browser(browserEnvironment(), {"--remote-debugging-port=0",
                                                 "--user-data-dir=" + browserEnvironment().tempDirectory() + "/profile",
                                                 "--no-first-run", portal.http().url("/fill.html")});
  auto login = portal.waitForLogin(60s);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->username, "J\xC3\xBCrgen & co");
  EXPECT_EQ(login->password, "p@ss w=rd+%\xE2\x82\xAC");

  auto request = portal.http().waitForRequest(
      [](const HttpRequestRecord& r) { return r.method == "POST" && r.path() == "/login.xml"; }, 0ms);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->header("Content-Type"), "application/x-www-form-urlencoded");
}

}  // namespace
}  // namespace portal
