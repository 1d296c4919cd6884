#include "watch/watcher_notices.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop_notifications.h"
#include "platform/detached_process.h"
#include "platform/executable_lookup.h"
#include "platform/executable_path.h"
#include "watch/watcher_voice.h"

namespace portal {

namespace {

// Each notification takes the place of the last: a trouble and its end do
// not pile up.
const char* const kTopic = "sign-in";
const char* const kSetUpAgain = "setup";

// The terminal that Debian and its kin name for whatever the user chose,
// which takes the program to run after -e as separate arguments.
const char* const kTerminal = "x-terminal-emulator";

// The terminal and this program, when both are found.
struct SetupCommand {
  std::string terminal;
  std::string program;
};

std::optional<SetupCommand> findSetupCommand() {
  Result<std::string> terminal = lookupExecutable(kTerminal);
  Result<std::string> program = executablePath();
  if (!terminal.ok() || !program.ok()) return std::nullopt;
  return SetupCommand{std::move(terminal.value()), std::move(program.value())};
}

}  // namespace

struct WatcherNotices::Shared {
  WatchedPortal portal;
  Say say;
  std::optional<SetupCommand> setup;
  // The watch's thread's alone.
  std::optional<NotifiedTrouble> notified;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<WatcherNotification> waiting;
  bool ending = false;

  // Made after the rest, so that its callback finds them.
  std::optional<DesktopNotifier> notifier;
  std::thread thread;

  Shared(WatchedPortal watched, Say sayer)
      : portal(std::move(watched)), say(std::move(sayer)), setup(findSetupCommand()) {}

  ~Shared() {
    if (thread.joinable()) {
      {
        const std::lock_guard lock(mutex);
        ending = true;
      }
      wake.notify_all();
      thread.join();
    }
    // Its callback is over before the rest goes.
    notifier.reset();
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // The notices' thread: shows each notification in turn.
  void run() {
    for (;;) {
      WatcherNotification next;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return ending || !waiting.empty(); });
        if (ending) return;
        next = std::move(waiting.front());
        waiting.pop_front();
      }
      std::vector<DesktopNotifier::Action> actions;
      if (next.offersSetup && setup) actions.push_back({.key = kSetUpAgain, .label = "Set up again"});
      if (Error failed = notifier->notify(kTopic, next.title, next.body, actions)) {
        std::string line = failed.text();
        say(line.append(" (\"").append(next.title).append("\")"));
      }
    }
  }

  // The notifier's thread, when the user chose a button.
  void chosen(const std::string& /*topic*/, const std::string& key) {
    if (key != kSetUpAgain || !setup) return;
    Result<long> started = startDetached(setup->terminal, {"-e", setup->program, "--setup"}, {});
    if (!started.ok()) {
      std::string line = "cannot start setup in a terminal window: ";
      say(line += started.error().text());
    }
  }
};

WatcherNotices::WatcherNotices(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}
WatcherNotices::WatcherNotices(WatcherNotices&&) noexcept = default;
WatcherNotices& WatcherNotices::operator=(WatcherNotices&&) noexcept = default;
WatcherNotices::~WatcherNotices() = default;

std::optional<WatcherNotices> WatcherNotices::open(const WatchedPortal& portal, Say say) {
  auto shared = std::make_unique<Shared>(portal, std::move(say));
  shared->notifier = DesktopNotifier::open(
      "portal-login",
      [state = shared.get()](const std::string& topic, const std::string& key) { state->chosen(topic, key); });
  if (!shared->notifier) return std::nullopt;
  shared->thread = std::thread([state = shared.get()] { state->run(); });
  return WatcherNotices(std::move(shared));
}

void WatcherNotices::tell(const WatchStatus& status) {
  WatcherVoice voice =
      watcherVoice(status, shared_->notified, shared_->portal, [](WatchTime at) { return wallClockText(at, "%H:%M"); });
  shared_->notified = std::move(voice.notified);
  if (!voice.notification) return;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->waiting.push_back(std::move(*voice.notification));
  }
  shared_->wake.notify_one();
}

}  // namespace portal
