#include "setup/setup_actions.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "browser/launch.h"
#include "core/context.h"
#include "core/sync.h"
#include "platform/console.h"
#include "platform/credential_store.h"
#include "platform/default_gateways.h"
#include "platform/detached_process.h"
#include "platform/display.h"
#include "platform/executable_lookup.h"
#include "platform/executable_path.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/logon_entry.h"
#include "platform/path.h"
#include "platform/program_install.h"
#include "platform/shell_command_line.h"
#include "platform/stop_requests.h"
#include "portal/portal_page_check.h"
#include "setup/line_wrap.h"
#include "watch/watcher_control.h"

namespace portal {

namespace {

// How long a proposed or typed portal has to show its login page: a
// gateway on the local network answers well within it.
constexpr std::chrono::seconds kPageCheckLimit{5};

// The file that shows whether config.json could be saved beside the
// program, before anything is asked.
constexpr const char* kWriteProbeName = ".portal-login-setup-probe";
// How long the watcher that ran before may take to close its browser and
// end, and how long the one started now may take to answer.
constexpr std::chrono::seconds kWatcherStopLimit{15};
constexpr std::chrono::seconds kWatcherStartLimit{10};
constexpr std::chrono::milliseconds kWatcherLookInterval{200};

std::filesystem::path fileSystemPath(const std::string& utf8) { return {std::u8string(utf8.begin(), utf8.end())}; }

// A request to stop, for whatever setup waits for: the look at a page and
// the check's sign-in. Any thread.
class Stopping {
 public:
  Stopping() { std::tie(stopped_, stop_) = Context::withCancel(Context::background()); }

  void stop() {
    const std::lock_guard lock(mutex_);
    stop_();
    if (signIn_ != nullptr) signIn_->interrupt();
  }
  // Ends when a request to stop came.
  const Context& stopped() const { return stopped_; }
  // The check's sign-in, interrupted by a request to stop, now or already
  // made; null when there is none.
  void follow(PortalSignIn* signIn) {
    const std::lock_guard lock(mutex_);
    signIn_ = signIn;
    if (signIn_ != nullptr && stopped_.done()) signIn_->interrupt();
  }

 private:
  std::mutex mutex_;
  Context stopped_ = Context::background();
  Context::CancelFunc stop_;
  PortalSignIn* signIn_ = nullptr;
};

class MachineSetupActions final : public SetupActions {
 public:
  MachineSetupActions() = default;
  MachineSetupActions(const MachineSetupActions&) = delete;
  MachineSetupActions& operator=(const MachineSetupActions&) = delete;
  // A request to stop that comes meanwhile finds no sign-in to interrupt.
  ~MachineSetupActions() override { stopping_->follow(nullptr); }

  // A question's prompt on a terminal keeps to its width too: its lines
  // before the last are said, the last is the question.
  Answer ask(std::string_view prompt, bool hidden) override {
    if (!terminal_) return portal::ask(prompt, hidden);
    const std::string lines = wrapped(prompt, kTerminalColumns);
    const std::size_t last = lines.rfind('\n');
    if (last == std::string::npos) return portal::ask(lines, hidden);
    writeStandardOutput(std::string_view(lines).substr(0, last + 1));
    return portal::ask(std::string_view(lines).substr(last + 1), hidden);
  }

  void say(std::string_view line) override {
    std::string text = terminal_ ? wrapped(line, kTerminalColumns) : std::string(line);
    text.push_back('\n');
    writeStandardOutput(text);
  }

  bool stopRequested() override { return stopRequests_.requested(); }

  Result<std::string> programPath() override { return executablePath(); }

  Error credentialStoreWritable() override { return portal::credentialStoreWritable(); }
  Error storeCredentials(const std::string& portalUrl, const Config& credentials) override {
    return portal::storeCredentials(portalUrl, {.username = credentials.Username, .password = credentials.Password});
  }
  std::string storedCredentialsLocation(const std::string& portalUrl) override {
    return portal::storedCredentialsLocation(portalUrl);
  }
  bool storeMayAskForItsPassword() override { return credentialStoreMayAskForPassword(); }
  Result<bool> removeStoredCredentials(const std::string& portalUrl) override {
    return portal::removeStoredCredentials(portalUrl);
  }
  Result<int> removeAllStoredCredentials() override { return portal::removeAllStoredCredentials(); }
  std::optional<std::string> keptUserName(bool inStore, const std::string& portalUrl) override {
    if (inStore) {
      Result<std::optional<StoredCredentials>> kept = readStoredCredentials(portalUrl);
      if (!kept.ok() || !kept.value() || kept.value()->username.empty()) return std::nullopt;
      return kept.value()->username;
    }
    Result<Config> config = readConfigAgain();
    if (!config.ok() || config.value().Username.empty()) return std::nullopt;
    return config.value().Username;
  }

  Result<std::optional<Settings>> readSettings() override { return portal::readSettings(); }
  Error saveSettings(const Settings& settings) override { return portal::saveSettings(settings); }
  std::string settingsLocation() override {
    Result<std::string> path = settingsPath();
    return path.ok() ? path.value() : "your settings folder";
  }

  ExistingConfig existingConfig(const std::string& path) override {
    namespace fs = std::filesystem;
    if (nothingAt(path)) return {};
    const fs::path where = fileSystemPath(path);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(where, error);
    if (fs::is_directory(status)) return {.kind = ExistingConfig::folder, .target = {}, .targetIsFile = false};
    if (!fs::is_symlink(status)) return {.kind = ExistingConfig::file, .target = {}, .targetIsFile = false};
    fs::path target = fs::canonical(where, error);
    if (error) target = fs::read_symlink(where, error);
    const std::u8string text = target.u8string();
    return {.kind = ExistingConfig::link,
            .target = std::string(text.begin(), text.end()),
            .targetIsFile = fs::is_regular_file(where, error)};
  }

  Error tryWritingIn(const std::string& folder) override {
    const std::string probe = joinPath(folder, kWriteProbeName);
    if (Error err = replaceFile(probe, "", true)) return err;
    std::error_code ignored;
    std::filesystem::remove(fileSystemPath(probe), ignored);
    return Error();
  }

  Error writeOwnerOnlyFile(const std::string& path, std::string_view bytes) override {
    return replaceFile(path, bytes, true);
  }

  Error removeFile(const std::string& path) override {
    std::error_code error;
    if (std::filesystem::remove(fileSystemPath(path), error)) return Error();
    return Error::make(error ? error.message() : std::string("it is gone"));
  }

  std::string ownProgramFolder() override { return portal::ownProgramFolder(); }

  std::vector<std::string> defaultGateways() override { return portal::defaultGateways(); }
  // On a thread of its own, which a request to stop leaves to finish
  // within its limit.
  Error checkPortalPage(const std::string& url) override {
    auto checked = std::make_shared<Handover<Error>>();
    std::thread([url, checked] { checked->offer(portal::checkPortalPage(url, kPageCheckLimit)); }).detach();
    std::optional<Error> outcome = checked->take(stopping_->stopped());
    return outcome ? *outcome : Error::canceled();
  }

  BrowserAtHand browserAtHand() override {
    if (!lookupExecutable(findBrowserExecutable()).ok()) return BrowserAtHand::noBrowser;
    if (!displayAvailable()) return BrowserAtHand::noDisplay;
    return BrowserAtHand::ready;
  }

  Result<PortalSignIn::Outcome> signIn(const std::string& portalUrl, const Config& credentials,
                                       const std::function<void()>& started) override {
    // The sign-in reads its options for as long as it lives.
    forgetSignIn();
    std::vector<LaunchOption> options = defaultLaunchFlags();
    options.push_back(launchFlag("headless", false));
    // Neither is cancelled: a browser that is signed in outlives the setup.
    auto [launcher, cancelLauncher] = newBrowserLauncher(Context::background(), options);
    launcher_ = launcher;
    auto state = launcher_.value<BrowserLauncher>();
    state->launch = [launch = state->launch, started](const Context& run, std::function<void()> gone) {
      Result<LaunchedBrowser> launched = launch(run, std::move(gone));
      if (launched.ok() && started) started();
      return launched;
    };
    *typed_ = credentials;
    watchOptions_ = StaySignedInOptions{
        .portalUrl = portalUrl,
        // After a refusal the watcher signs in again with the credentials typed last.
        .readConfig = [typed = typed_] { return Result<Config>(*typed); },
        // The conversation says each outcome in its own words.
        .say = [](std::string_view) {},
        .afterFirstOutcome = {},
    };
    signIn_ = std::make_unique<PortalSignIn>(launcher_, watchOptions_);
    stopping_->follow(signIn_.get());
    Result<PortalSignIn::Outcome> first = signIn_->signIn(credentials);
    if (!first.ok() || first.value().kind == PortalSignIn::Kind::browserClosed) forgetSignIn();
    return first;
  }

  PortalSignIn::Outcome signInAgain(const Config& credentials) override {
    *typed_ = credentials;
    PortalSignIn::Outcome next = signIn_->nextOutcome();
    if (next.kind == PortalSignIn::Kind::browserClosed) forgetSignIn();
    return next;
  }

  void closeBrowser() override {
    if (!signIn_) return;
    signIn_->closeBrowser();
    forgetSignIn();
  }

  Error installLogonEntry(const std::vector<std::string>& command) override {
    return portal::installLogonEntry(command);
  }
  Result<bool> removeLogonEntry() override { return portal::removeLogonEntry(); }
  std::string logonEntryLocation() override { return portal::logonEntryLocation(); }

  Error startDetached(const std::vector<std::string>& command) override {
    const std::vector<std::string> arguments(command.begin() + 1, command.end());
    Result<long> started = portal::startDetached(command.front(), arguments, {});
    return started.ok() ? Error() : started.error();
  }

  std::string shellCommandLine(const std::vector<std::string>& words) override {
    return portal::shellCommandLine(words);
  }

  Result<std::optional<std::string>> runningWatcherStatus() override { return portal::runningWatcherStatus(); }
  Result<bool> stopRunningWatcher() override { return portal::stopRunningWatcher(kWatcherStopLimit); }
  // It answers once it holds its lock and serves its channel.
  Result<std::optional<std::string>> startedWatcherStatus() override {
    const auto deadline = std::chrono::steady_clock::now() + kWatcherStartLimit;
    for (;;) {
      Result<std::optional<std::string>> status = portal::runningWatcherStatus();
      if ((status.ok() && status.value()) || std::chrono::steady_clock::now() >= deadline) return status;
      std::this_thread::sleep_for(kWatcherLookInterval);
    }
  }

 private:
  void forgetSignIn() {
    stopping_->follow(nullptr);
    signIn_.reset();
  }

  const bool terminal_ = outputIsTerminal();
  // Shared with the thread that takes the requests to stop.
  std::shared_ptr<Stopping> stopping_ = std::make_shared<Stopping>();
  // From now on Ctrl-C is the conversation's to act on, also while it waits.
  StopRequests stopRequests_{[stopping = stopping_] { stopping->stop(); }};
  // The credentials typed last, which the check's watcher reads.
  std::shared_ptr<Config> typed_ = std::make_shared<Config>();
  Context launcher_ = Context::background();
  StaySignedInOptions watchOptions_;
  std::unique_ptr<PortalSignIn> signIn_;
};

}  // namespace

std::unique_ptr<SetupActions> machineSetupActions() { return std::make_unique<MachineSetupActions>(); }

}  // namespace portal
