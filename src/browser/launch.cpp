/*
 * Turns a table of switches into a running browser and the DevTools address it prints.
 * newBrowserLauncher fills the table, picks the executable and puts the launcher into a context;
 * its launch function calls launchBrowser, which makes a profile if needed, starts the process and
 * sets two detached threads on it. One waits for the exit, removes a created profile and lowers
 * the tally; the other reads output until the address appears. The tally is shared with the cancel
 * function, which blocks until the count is zero.
 */
#include "browser/launch.h"

#include <chrono>
#include <optional>
#include <thread>

#include "browser/browser_candidates.h"
#include "core/sync.h"
#include "platform/executable_lookup.h"
#include "platform/leftover_directories.h"
#include "platform/temp_dir.h"

namespace portal {

namespace {

constexpr std::string_view kAddressPrefix = "DevTools listening on";
// Names the directories launchBrowser makes and is also what the leftover sweep looks for, so both
// must use this one constant.
constexpr std::string_view kProfilePrefix = "portal-login-profile-";
constexpr auto kProfileRemovalDelay = std::chrono::milliseconds(10);

// The profiles that earlier runs left behind: each run's browser outlives
// the program, so nobody was left to remove its profile when it ended.
// The quiet period covers a browser that is starting and has no lock yet,
// and a run started alongside this one. The bounds keep a crowded temporary
// directory from holding up the program's exit; what is left waits for a
// later run.
constexpr LeftoverSweep kLeftoverProfiles{
    .namePrefix = kProfilePrefix,
    .posixLockLink = "SingletonLock",
    .windowsLockFile = "lockfile",
    .quietPeriod = std::chrono::minutes(10),
    .maxFolders = 256,
    .maxEntries = 50000,
    .timeLimit = std::chrono::seconds(1),
};

// Returns a copy, so the result stays valid after the caller's buffer changes. Text of nothing but
// white space gives an empty string.
std::string trimSpace(std::string_view text) {
  const char* space = " \t\r\n\v\f";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  // Both positions are inclusive, hence the + 1: for " ab\n" first is 1 and last is 2, which gives
  // length 2.
  return std::string(text.substr(first, last - first + 1));
}

// Kept alive by the waiter thread: the process, and its binding to the run
// context that kills it when the run ends.
struct RunningBrowser {
  std::shared_ptr<BrowserProcess> browser;
  // Declared after `browser` so that it is destroyed first: its callback holds a raw pointer to
  // that process.
  std::optional<Context::EndCallback> killOnEnd;
};

}  // namespace

// Applying the option overwrites an earlier value of the same name, so the last option in a list
// wins.
LaunchOption launchFlag(std::string name, std::variant<bool, std::string> value) {
  return [name = std::move(name), value = std::move(value)](LaunchFlags& flags) { flags[name] = value; };
}

std::vector<LaunchOption> defaultLaunchFlags() {
  return {
      launchFlag("no-first-run", true),
      launchFlag("no-default-browser-check", true),
      [](LaunchFlags& flags) {
        // One option sets three switches, so the 25 options fill 27 names. Setting headless to
        // false later leaves the other two on.
        flags["headless"] = true;
        flags["hide-scrollbars"] = true;
        flags["mute-audio"] = true;
      },
      launchFlag("disable-background-networking", true),
      launchFlag("enable-features", std::string("NetworkService,NetworkServiceInProcess")),
      launchFlag("disable-background-timer-throttling", true),
      launchFlag("disable-backgrounding-occluded-windows", true),
      launchFlag("disable-breakpad", true),
      launchFlag("disable-client-side-phishing-detection", true),
      launchFlag("disable-default-apps", true),
      launchFlag("disable-dev-shm-usage", true),
      launchFlag("disable-extensions", true),
      launchFlag("disable-features", std::string("site-per-process,Translate,BlinkGenPropertyTrees")),
      launchFlag("disable-hang-monitor", true),
      launchFlag("disable-ipc-flooding-protection", true),
      launchFlag("disable-popup-blocking", true),
      launchFlag("disable-prompt-on-repost", true),
      launchFlag("disable-renderer-backgrounding", true),
      launchFlag("disable-sync", true),
      launchFlag("force-color-profile", std::string("srgb")),
      launchFlag("metrics-recording-only", true),
      launchFlag("safebrowsing-disable-auto-update", true),
      launchFlag("enable-automation", true),
      launchFlag("password-store", std::string("basic")),
      launchFlag("use-mock-keychain", true),
  };
}

std::string findBrowserExecutable() {
  auto firstFound = [](const std::vector<std::string>& candidates) -> std::optional<std::string> {
    for (const std::string& candidate : candidates) {
      if (auto found = lookupExecutable(candidate); found.ok()) return found.value();
    }
    return std::nullopt;
  };
  // The fallbacks are only listed (on Windows, read from the registry) when
  // every usual candidate misses.
  if (auto found = firstFound(browserCandidates())) return *found;
  if (auto found = firstFound(fallbackBrowserCandidates())) return *found;
  // Nothing resolved: the bare name is passed on, so a missing browser shows up as an error when
  // the process is started, not here.
  return "google-chrome";
}

std::vector<std::string> browserArguments(const LaunchFlags& flags, const std::string& createdProfileDirectory) {
  std::vector<std::string> args;
  for (const auto& [name, value] : flags) {
    // A text value is written even when empty ("--empty="), true gives the bare switch, and false
    // gives no argument at all.
    if (const auto* text = std::get_if<std::string>(&value)) {
      args.push_back("--" + name + "=" + *text);
    } else if (std::get<bool>(value)) {
      args.push_back("--" + name);
    }
  }
  if (!createdProfileDirectory.empty()) args.push_back("--user-data-dir=" + createdProfileDirectory);
  // Port 0 lets the system pick a free port, which the address line then reports. An entry of this
  // name, even a false one, turns the default off.
  if (!flags.contains("remote-debugging-port")) args.emplace_back("--remote-debugging-port=0");
  args.emplace_back("about:blank");
  return args;
}

Result<std::string> readDevToolsAddress(PipeReader& output) {
  std::string lines;
  std::string pending;
  char chunk[4096];
  for (;;) {
    auto got = output.read(chunk, sizeof chunk);
    // A failed read and the end of output are treated alike. An unfinished last line is still in
    // `pending` and stays out of the message.
    if (!got.ok() || got.value() == 0) return Error::make("chrome failed to start:\n" + lines);
    pending.append(chunk, got.value());
    std::size_t start = 0;
    // A chunk may stop mid-line. With "one\nDevT" the loop takes "one\n", start becomes 4, and the
    // erase below leaves "DevT" for the next read to complete.
    for (auto newline = pending.find('\n', start); newline != std::string::npos; newline = pending.find('\n', start)) {
      std::string_view line(pending.data() + start, newline + 1 - start);
      // The prefix counts only at the start of a line; a line shorter than the prefix simply
      // compares unequal.
      if (line.substr(0, kAddressPrefix.size()) == kAddressPrefix) {
        output.close();
        return trimSpace(line.substr(kAddressPrefix.size()));
      }
      lines.append(line);
      start = newline + 1;
    }
    pending.erase(0, start);
  }
}

void removeLeftoverProfiles() {
  if (auto temp = systemTempDirectory(); temp.ok()) removeLeftoverDirectories(temp.value(), kLeftoverProfiles);
}

Result<LaunchedBrowser> launchBrowser(const Context& run, const BrowserLauncher& launcher,
                                      std::function<void()> browserGone) {
  // Stays empty when the caller named a directory as text. From here on, empty means that the
  // directory is not ours to delete.
  std::string createdProfile;
  auto given = launcher.flags.find("user-data-dir");
  if (given == launcher.flags.end() || !std::holds_alternative<std::string>(given->second)) {
    auto made = makeTempDirectory(kProfilePrefix);
    if (!made.ok()) return made.error();
    createdProfile = made.value();
  }
  auto started = ChildProcess::start(launcher.executablePath, browserArguments(launcher.flags, createdProfile));
  if (!started.ok()) {
    // No process means no waiter thread, so the new profile has to be removed here.
    if (!createdProfile.empty()) removeTree(createdProfile);
    return started.error();
  }

  auto running = std::make_shared<RunningBrowser>();
  running->browser = std::make_shared<BrowserProcess>(
      BrowserProcess{std::move(started.value().process), createdProfile, !createdProfile.empty()});
  // The callback's raw pointer stays valid because the binding and the process's shared pointer
  // live in the same RunningBrowser, which the waiter thread keeps until it is done.
  running->killOnEnd.emplace(run, [process = running->browser.get()] { process->process.terminate(); });
  if (Error err = run.err()) return err;

  {
    // Counted before the waiter starts; otherwise the cancel function could see zero while this
    // browser is still running.
    std::lock_guard lock(launcher.tally->mutex);
    ++launcher.tally->running;
  }
  // Detached: it lasts as long as the browser, which outlives the program
  // when it exits without tearing its session down; the launcher's cancel
  // function waits for it through the tally.
  std::thread([running, tally = launcher.tally, browserGone = std::move(browserGone)] {
    running->browser->process.waitForExit();
    if (running->browser->createdProfileDirectory) {
      std::this_thread::sleep_for(kProfileRemovalDelay);
      removeTree(running->browser->profileDirectory);
    }
    // Called without the lock and before the count drops, so the cancel function returns only
    // after this callback has finished. The callback must therefore not call that cancel function:
    // it would wait for itself.
    if (browserGone) browserGone();
    std::lock_guard lock(tally->mutex);
    --tally->running;
    tally->changed.notify_all();
  }).detach();

  // Shared with the reader thread, which may still be using both after this call has returned.
  auto address = std::make_shared<Handover<Result<std::string>>>();
  auto output = std::make_shared<PipeReader>(std::move(started.value().output));
  // Detached: it blocks on the browser's output, which the browser's own
  // child processes may hold open after the address wait has given up.
  std::thread([address, output] { address->offer(readDevToolsAddress(*output)); }).detach();

  // Based on the background context, so the end of the run does not end this wait directly; it
  // kills the browser, whose output then normally ends.
  auto [deadline, stop] = Context::withTimeout(Context::background(), launcher.addressTimeout);
  auto found = address->take(deadline);
  stop();
  // Empty means that no result came in time; a result may itself be the reader's failure. In both
  // cases the browser stays bound to the run, and the waiter still cleans up after its exit.
  if (!found) return Error::make("websocket url timeout reached");
  if (!found->ok()) return found->error();
  return LaunchedBrowser{found->value(), running->browser};
}

std::pair<Context, Context::CancelFunc> newBrowserLauncher(const Context& parent,
                                                           const std::vector<LaunchOption>& options) {
  auto launcher = std::make_shared<BrowserLauncher>();
  for (const auto& option : options) option(launcher->flags);
  launcher->executablePath = findBrowserExecutable();
  // The function is stored in the launcher itself, so a shared pointer here would form a cycle and
  // the launcher would never be freed.
  std::weak_ptr<BrowserLauncher> weak = launcher;
  launcher->launch = [weak](const Context& run, std::function<void()> browserGone) -> Result<LaunchedBrowser> {
    auto self = weak.lock();
    if (!self) return Error::make("invalid context");
    return launchBrowser(run, *self, std::move(browserGone));
  };
  auto [ctx, end] = Context::withCancel(parent.withValue(launcher));
  return {ctx, [end = end, tally = launcher->tally] {
            // Must come before the wait: ending the context is what kills the browsers of the runs
            // below it.
            end();
            std::unique_lock lock(tally->mutex);
            // Each waiter notifies, so with two browsers the first wake-up finds 1 and the wait
            // goes on. With none running it returns at once.
            tally->changed.wait(lock, [&] { return tally->running == 0; });
          }};
}

}  // namespace portal
