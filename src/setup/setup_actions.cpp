#include "setup/setup_actions.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "browser/launch.h"
#include "core/context.h"
#include "platform/console.h"
#include "platform/credential_store.h"
#include "platform/default_gateways.h"
#include "platform/detached_process.h"
#include "platform/executable_path.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/logon_entry.h"
#include "platform/path.h"
#include "platform/program_install.h"
#include "platform/shell_command_line.h"
#include "portal/portal_page_check.h"

namespace portal {

namespace {

// How long a proposed or typed portal has to show its login page: a
// gateway on the local network answers well within it.
constexpr std::chrono::seconds kPageCheckLimit{5};

// The file that shows whether config.json could be saved beside the
// program, before anything is asked.
constexpr const char* kWriteProbeName = ".portal-login-setup-probe";

std::filesystem::path fileSystemPath(const std::string& utf8) { return {std::u8string(utf8.begin(), utf8.end())}; }

class MachineSetupActions final : public SetupActions {
 public:
  Answer ask(std::string_view prompt, bool hidden) override { return portal::ask(prompt, hidden); }

  void say(std::string_view line) override {
    std::string text(line);
    text.push_back('\n');
    writeStandardOutput(text);
  }

  Result<std::string> programPath() override { return executablePath(); }

  Error credentialStoreWritable() override { return portal::credentialStoreWritable(); }
  Error storeCredentials(const std::string& portalUrl, const Config& credentials) override {
    return portal::storeCredentials(portalUrl, {.username = credentials.Username, .password = credentials.Password});
  }
  std::string storedCredentialsLocation(const std::string& portalUrl) override {
    return portal::storedCredentialsLocation(portalUrl);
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
  Error checkPortalPage(const std::string& url) override { return portal::checkPortalPage(url, kPageCheckLimit); }

  Result<PortalSignIn::Outcome> signIn(const std::string& portalUrl, const Config& credentials) override {
    // The sign-in reads its options for as long as it lives.
    signIn_.reset();
    std::vector<LaunchOption> options = defaultLaunchFlags();
    options.push_back(launchFlag("headless", false));
    // Neither is cancelled: a browser that is signed in outlives the setup.
    auto [launcher, cancelLauncher] = newBrowserLauncher(Context::background(), options);
    launcher_ = launcher;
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
    Result<PortalSignIn::Outcome> first = signIn_->signIn(credentials);
    if (!first.ok() || first.value().kind == PortalSignIn::Kind::browserClosed) signIn_.reset();
    return first;
  }

  PortalSignIn::Outcome signInAgain(const Config& credentials) override {
    *typed_ = credentials;
    PortalSignIn::Outcome next = signIn_->nextOutcome();
    if (next.kind == PortalSignIn::Kind::browserClosed) signIn_.reset();
    return next;
  }

  void closeBrowser() override {
    if (!signIn_) return;
    signIn_->closeBrowser();
    signIn_.reset();
  }

  Error installLogonEntry(const std::vector<std::string>& command) override {
    return portal::installLogonEntry(command);
  }
  std::string logonEntryLocation() override { return portal::logonEntryLocation(); }

  Error startDetached(const std::vector<std::string>& command) override {
    const std::vector<std::string> arguments(command.begin() + 1, command.end());
    Result<long> started = portal::startDetached(command.front(), arguments, {});
    return started.ok() ? Error() : started.error();
  }

  std::string shellCommandLine(const std::vector<std::string>& words) override {
    return portal::shellCommandLine(words);
  }

 private:
  // The credentials typed last, which the check's watcher reads.
  std::shared_ptr<Config> typed_ = std::make_shared<Config>();
  Context launcher_ = Context::background();
  StaySignedInOptions watchOptions_;
  std::unique_ptr<PortalSignIn> signIn_;
};

}  // namespace

std::unique_ptr<SetupActions> machineSetupActions() { return std::make_unique<MachineSetupActions>(); }

}  // namespace portal
