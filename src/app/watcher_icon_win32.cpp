#include "app/watcher_icon.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <atomic>
#include <utility>

#include "app/program_log.h"
#include "platform/executable_path.h"
#include "platform/logon_entry.h"
#include "platform/program_install.h"
#include "platform/system_message.h"
#include "platform/termination.h"
#include "platform/tray_icon.h"
#include "platform/utf16.h"
#include "watch/watcher_voice.h"

namespace portal {

namespace {

enum MenuId : int { kOpenLog = 1, kStartAtLogon, kQuit };

TrayIcon::Picture trayPicture(WatcherPicture picture) {
  switch (picture) {
    case WatcherPicture::signedIn: return TrayIcon::Picture::signedIn;
    case WatcherPicture::signingIn: return TrayIcon::Picture::signingIn;
    case WatcherPicture::waitingForNetwork: return TrayIcon::Picture::waitingForNetwork;
    case WatcherPicture::refused: return TrayIcon::Picture::refused;
    case WatcherPicture::needsUser: return TrayIcon::Picture::needsUser;
    case WatcherPicture::signedOut: return TrayIcon::Picture::signedOut;
    case WatcherPicture::problem: return TrayIcon::Picture::problem;
  }
  return TrayIcon::Picture::problem;
}

// A refusal of the credentials and credentials that cannot be read stop the
// watcher until the user acts; a refusal for now passes by itself.
TrayIcon::BalloonKind balloonKind(WatchStatus::Activity activity) {
  switch (activity) {
    case WatchStatus::Activity::refused:
    case WatchStatus::Activity::credentialsUnusable: return TrayIcon::BalloonKind::error;
    case WatchStatus::Activity::refusedForNow: return TrayIcon::BalloonKind::warning;
    default: return TrayIcon::BalloonKind::info;
  }
}

std::string timeOfDay(WatchTime at) { return wallClockText(at, "%H:%M"); }

Error openWithItsProgram(const std::string& path) {
  // Values up to 32 are errors.
  const auto result = reinterpret_cast<INT_PTR>(  // NOLINT(performance-no-int-to-ptr)
      ShellExecuteW(nullptr, L"open", toWide(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return Error();
  std::string text = "cannot open ";
  text.append(path).append(": ").append(systemMessage(GetLastError()));
  return Error::make(text);
}

// The watcher as `line` started it, from the program that runs at logon.
std::vector<std::string> watcherLogonCommand(const CommandLine& line) {
  Result<std::string> exe = executablePath();
  if (!exe.ok()) return {};
  std::vector<std::string> command = {logonProgramPath(exe.value()), "--stay-signed-in"};
  if (line.portalAddress) {
    command.emplace_back("--portal");
    command.push_back(*line.portalAddress);
  }
  if (line.storedCredentials) command.emplace_back("--stored-credentials");
  if (line.configJson) command.emplace_back("--config-json");
  return command;
}

}  // namespace

struct WatcherIcon::Impl {
  explicit Impl(Options given) : options(std::move(given)) {}
  // No callback begins anything more; one under way ends before the icon.
  ~Impl() {
    running.store(nullptr);
    icon.reset();
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  const Options options;

  std::optional<TrayIcon> icon;
  // The icon, for its own callbacks, once it is in place: they may come
  // before, and are ignored then.
  std::atomic<TrayIcon*> running{nullptr};

  // The main thread alone.
  std::optional<NotifiedTrouble> notified;

  // Whether the Run value is ours, and so the watcher starts at every
  // logon; nothing when the value there is not ours or cannot be read.
  static std::optional<bool> startsAtLogon() {
    Result<std::optional<std::vector<std::string>>> entry = logonEntryCommand();
    if (!entry.ok()) return std::nullopt;
    return entry.value().has_value();
  }

  std::vector<TrayIcon::MenuItem> menu() const {
    std::vector<TrayIcon::MenuItem> items;
    if (options.logFile) items.push_back({.id = kOpenLog, .label = "Open the &log"});
    if (!options.logonCommand.empty()) {
      const std::optional<bool> starts = startsAtLogon();
      items.push_back({.id = kStartAtLogon,
                       .label = "&Start at every logon",
                       .enabled = starts.has_value(),
                       .checked = starts == true});
    }
    if (!items.empty()) items.emplace_back();
    items.push_back({.id = kQuit, .label = "&Quit"});
    return items;
  }

  // Says what went wrong in the log and in a balloon.
  void complain(TrayIcon& shown, const std::string& title, const Error& error) const {
    std::string line = title;
    options.say(line.append(": ").append(error.text()));
    shown.balloon(title, error.text(), TrayIcon::BalloonKind::warning);
  }

  // The icon's thread.
  void chosen(int id) {
    TrayIcon* const shown = running.load();
    if (shown == nullptr) return;
    switch (id) {
      case kOpenLog: {
        const std::optional<std::string> path = options.logFile();
        if (!path) return;
        if (Error error = options.openFile(*path)) complain(*shown, "The log cannot be opened", error);
        return;
      }
      case kStartAtLogon: toggleStartAtLogon(*shown); return;
      case kQuit:
        options.say("quit from the notification area; the browser window is left as it is");
        shown->remove();
        options.endProgram();
        return;
      default: return;
    }
  }

  void toggleStartAtLogon(TrayIcon& shown) const {
    const std::optional<bool> starts = startsAtLogon();
    if (!starts) return;
    std::string line;
    if (*starts) {
      if (Result<bool> removed = removeLogonEntry(); !removed.ok()) {
        complain(shown, "The start at every logon cannot be removed", removed.error());
        return;
      }
      line = "no longer starts at every logon: removed ";
    } else {
      if (Error error = installLogonEntry(options.logonCommand)) {
        complain(shown, "The start at every logon cannot be added", error);
        return;
      }
      line = "starts at every logon from now on: wrote ";
    }
    shown.setMenu(menu());
    options.say(line += logonEntryLocation());
  }
};

WatcherIcon::WatcherIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WatcherIcon::WatcherIcon(WatcherIcon&&) noexcept = default;
WatcherIcon& WatcherIcon::operator=(WatcherIcon&&) noexcept = default;

WatcherIcon::~WatcherIcon() = default;

std::optional<WatcherIcon> WatcherIcon::start(const CommandLine& line, const WatchedPortal& portal, const Say& say) {
  return start(Options{
      .portal = portal,
      .say = say,
      .logonCommand = watcherLogonCommand(line),
      .logFile = programLogFile() ? std::function<std::optional<std::string>()>(programLogFile)
                                  : std::function<std::optional<std::string>()>(),
      .openFile = openWithItsProgram,
      .endProgram = [] { exitSuccess(); },
      .notify = {},
  });
}

std::optional<WatcherIcon> WatcherIcon::start(const Options& options) {
  auto impl = std::make_unique<Impl>(options);
  Impl* const watcherIcon = impl.get();
  const WatcherVoice voice = watcherVoice(WatchStatus{}, std::nullopt, watcherIcon->options.portal, timeOfDay);
  Result<TrayIcon> started = TrayIcon::start({
      .picture = trayPicture(voice.picture),
      .tooltip = voice.tooltip,
      .menu = watcherIcon->menu(),
      .chosen = [watcherIcon](int id) { watcherIcon->chosen(id); },
      .activated = {},
      .notify = watcherIcon->options.notify,
  });
  if (!started.ok()) {
    std::string line = "the notification area shows no icon for this run: ";
    watcherIcon->options.say(line += started.error().text());
    return std::nullopt;
  }
  impl->icon.emplace(std::move(started.value()));
  impl->running.store(&*impl->icon);
  return WatcherIcon(std::move(impl));
}

void WatcherIcon::show(const WatchStatus& status) {
  const WatcherVoice voice = watcherVoice(status, impl_->notified, impl_->options.portal, timeOfDay);
  impl_->notified = voice.notified;
  // The program ends soon, without tearing the icon down.
  if (status.activity == WatchStatus::Activity::ended) {
    impl_->icon->remove();
    return;
  }
  impl_->icon->show(trayPicture(voice.picture), voice.tooltip);
  if (voice.notification) {
    impl_->icon->balloon(voice.notification->title, voice.notification->body, balloonKind(status.activity));
  }
}

}  // namespace portal
