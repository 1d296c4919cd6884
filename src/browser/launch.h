#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "platform/process.h"

namespace portal {

// Browser command-line switches by name (without dashes). No order is kept.
using LaunchFlags = std::unordered_map<std::string, std::variant<bool, std::string>>;

// One entry of a launch list: sets one or more switches.
using LaunchOption = std::function<void(LaunchFlags&)>;

LaunchOption launchFlag(std::string name, std::variant<bool, std::string> value);

// The switches every launch starts from, in the order they are applied.
std::vector<LaunchOption> defaultLaunchFlags();

// A started browser: its process, and the profile directory it was given.
struct BrowserProcess {
  ChildProcess process;
  std::string profileDirectory;
  bool createdProfileDirectory = false;
};

struct LaunchedBrowser {
  std::string devToolsAddress;
  std::shared_ptr<BrowserProcess> browser;
};

// How the session starts its browser. Configured once, at program start;
// read-only afterwards, so any thread may read it.
struct BrowserLauncher {
  std::string executablePath;
  LaunchFlags flags;
  std::chrono::milliseconds addressTimeout{std::chrono::seconds(20)};

  // Starts the browser for a run; `browserGone` is called once the process
  // has exited and its profile directory is cleaned up. Tests replace it
  // to hand the session an address of their own.
  std::function<Result<LaunchedBrowser>(const Context& run, std::function<void()> browserGone)> launch;

  // Launched browsers whose waiter has not finished yet.
  struct Tally {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
  };
  std::shared_ptr<Tally> tally = std::make_shared<Tally>();
};

// Applies `options` in order, finds the browser executable, and returns a
// context carrying the launcher. Its cancel function ends every session
// made from it and then waits until every launched browser's waiter is done.
std::pair<Context, Context::CancelFunc> newBrowserLauncher(const Context& parent,
                                                           const std::vector<LaunchOption>& options);

// The browser to start: the first usual candidate that resolves, else the
// first fallback candidate that does, else "google-chrome".
std::string findBrowserExecutable();

// The command-line arguments for `flags`, in the table's own order, then
// the profile directory (when `flags` names none), the debugging port and
// about:blank.
std::vector<std::string> browserArguments(const LaunchFlags& flags, const std::string& createdProfileDirectory);

// Starts the browser bound to `run` (the process is killed when it ends) and
// learns its DevTools address from the browser's output.
Result<LaunchedBrowser> launchBrowser(const Context& run, const BrowserLauncher& launcher,
                                      std::function<void()> browserGone);

// Removes the browser profiles that earlier runs left behind in the
// temporary directory: this user's, used by no browser and untouched for ten
// minutes; at most 256 of them, within about a second. Reports nothing:
// whatever it meets, the run's outcome stays. Called once the outcome is
// known, so that it never delays the sign-in. Any thread.
void removeLeftoverProfiles();

// Reads output lines until "DevTools listening on <address>", then closes
// the pipe and returns the address. Fails with "chrome failed to start:\n"
// and every complete line read when the output ends first.
Result<std::string> readDevToolsAddress(PipeReader& output);

}  // namespace portal
