#include "testsupport/browser_environment.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "testsupport/environment_variable.h"

namespace portal {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kEndBrowsersLimit = 10s;

// Test browsers run as root, which Chromium allows only without its
// sandbox; the program under test must never ask for that itself.
constexpr const char* kChromiumWrapper = "#!/bin/sh\nexec /usr/bin/chromium --no-sandbox \"$@\"\n";

// A process may end while its /proc files are read; that is a failed read,
// never an exception.
std::optional<std::string> readFile(const std::string& path) {
  auto contents = readWholeFile(path);
  if (!contents.ok()) return std::nullopt;
  return std::move(contents.value());
}

bool isZombie(long pid) {
  auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  // The state letter follows the command name, which is in parentheses and
  // may itself contain them.
  auto close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z';
}

}  // namespace

std::vector<long> processesWhoseCommandLineContains(const std::string& text) {
  std::vector<long> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(name);
    if (pid == ::getpid()) continue;
    auto commandLine = readFile("/proc/" + name + "/cmdline");
    if (!commandLine || commandLine->find(text) == std::string::npos) continue;
    if (!isZombie(pid)) found.push_back(pid);
  }
  return found;
}

Result<std::unique_ptr<BrowserEnvironment>> BrowserEnvironment::create() {
  auto display = environmentVariable("DISPLAY");
  if (!display || display->empty()) {
    return Error::make(
        "DISPLAY is not set: real-browser tests need an X display; run them through scripts/with-display.sh");
  }
  auto made = makeTempDirectory("portal-browser-test-");
  if (!made.ok()) return made.error();

  std::unique_ptr<BrowserEnvironment> environment(new BrowserEnvironment());
  std::error_code ec;
  // The canonical form is what the browser's processes show on their
  // command lines, and teardown looks for exactly that.
  environment->folder_ = fs::canonical(made.value(), ec).string();
  if (ec) environment->folder_ = made.value();
  ec.clear();
  environment->display_ = *display;
  for (const char* name : {"PATH", "TMPDIR", "XDG_CONFIG_HOME"}) {
    environment->outerVariables_[name] = environmentVariable(name);
  }

  for (const char* sub : {"/bin", "/tmp", "/config"}) {
    if (!ec) fs::create_directories(environment->folder_ + sub, ec);
  }
  if (ec) return Error::make("create " + environment->folder_ + ": " + ec.message());
  {
    std::ofstream wrapper(environment->chromiumWrapper(), std::ios::binary);
    wrapper << kChromiumWrapper;
    if (!wrapper.flush()) return Error::make("write " + environment->chromiumWrapper());
  }
  if (::chmod(environment->chromiumWrapper().c_str(), 0755) != 0) {
    return Error::make("chmod " + environment->chromiumWrapper());
  }

  for (const auto& [name, value] : environment->environmentFor()) setEnvironmentVariable(name, value);
  return environment;
}

BrowserEnvironment::~BrowserEnvironment() {
  if (folder_.empty()) return;
  if (Error error = endBrowsers()) ADD_FAILURE() << error.text();
  for (const auto& [name, value] : outerVariables_) setEnvironmentVariable(name, value);
  // A session's own waiter may be removing its profile at this moment; a
  // tree whose entries vanish underneath is simply tried again.
  Error removal;
  for (int attempt = 0; attempt < 10; ++attempt) {
    removal = removeTree(folder_);
    if (!removal) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (removal) ADD_FAILURE() << removal.text();
}

std::string BrowserEnvironment::tempDirectory() const { return folder_ + "/tmp"; }

std::string BrowserEnvironment::chromiumWrapper() const { return folder_ + "/bin/chromium"; }

std::map<std::string, std::string> BrowserEnvironment::environmentFor() const {
  const std::string bin = folder_ + "/bin";
  const std::string outerPath = outerVariables_.at("PATH").value_or("");
  return {
      {"PATH", outerPath.empty() ? bin : bin + ":" + outerPath},
      {"TMPDIR", tempDirectory()},
      {"XDG_CONFIG_HOME", folder_ + "/config"},
      {"DISPLAY", display_},
  };
}

std::vector<long> BrowserEnvironment::browserProcessesAlive() const {
  // The separator keeps a folder whose name extends ours from matching.
  return processesWhoseCommandLineContains(folder_ + "/");
}

bool BrowserEnvironment::profileDirectoryExists() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tempDirectory(), ec)) {
    if (entry.is_directory(ec) && entry.path().filename().string().starts_with("portal-login-profile-")) return true;
  }
  return false;
}

// Not const although it changes no member: it ends the browsers the
// environment stands for.
Error BrowserEnvironment::endBrowsers() {  // NOLINT(readability-make-member-function-const)
  const auto deadline = std::chrono::steady_clock::now() + kEndBrowsersLimit;
  const pid_t ownGroup = ::getpgrp();
  for (;;) {
    const auto alive = browserProcessesAlive();
    if (alive.empty()) return Error();
    if (std::chrono::steady_clock::now() > deadline) {
      std::ostringstream ids;
      for (long pid : alive) ids << ' ' << pid;
      return Error::make("browser processes still running after being killed:" + ids.str());
    }
    for (long pid : alive) {
      // A browser's helpers share its group; a browser that was started
      // without a group of its own shares ours, which must live on.
      const pid_t group = ::getpgid(static_cast<pid_t>(pid));
      if (group > 1 && group != ownGroup) ::kill(-group, SIGKILL);
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    std::this_thread::sleep_for(20ms);
  }
}

void BrowserTest::SetUp() {
  auto created = BrowserEnvironment::create();
  ASSERT_TRUE(created.ok()) << created.error().text();
  environment_ = std::move(created).value();
}

void BrowserTest::TearDown() { environment_.reset(); }

}  // namespace portal
