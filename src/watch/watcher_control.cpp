#include "watch/watcher_control.h"

#include <thread>

#include "core/format.h"
#include "platform/instance_lock.h"
#include "platform/user_channel.h"
#include "watch/watcher_service.h"

namespace portal {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The watcher answers from what it knows at once; this is for a machine
// under load.
constexpr milliseconds kAnswerLimit{5000};
// A watcher serves its channel right after it took its lock: one that
// holds the lock and serves none for this long never will.
constexpr milliseconds kServingLimit{2000};
constexpr milliseconds kLookPause{50};

constexpr const char* kCloseItsWindow = "close its browser window to end it";

// Whether a watcher holds its lock: the lock is taken and, when it could
// be, released at once.
Result<bool> watcherHoldsItsLock() {
  Result<std::optional<InstanceLock>> lock = takeInstanceLock(kWatcherName);
  if (!lock.ok()) return lock.error();
  return !lock.value().has_value();
}

// Sends `request` to the running watcher: its reply's first line; nothing
// when none runs.
Result<std::optional<std::string>> askWatcher(const char* request) {
  const auto givenUp = steady_clock::now() + kServingLimit;
  for (;;) {
    Result<std::optional<std::string>> reply = askUserChannel(kWatcherName, request, kAnswerLimit);
    if (!reply.ok()) {
      std::string text = "a portal-login --stay-signed-in runs for you on this machine but did not answer: ";
      text += reply.error().text();
      return Error::make(text.append("; ").append(kCloseItsWindow));
    }
    if (reply.value()) {
      std::string line = std::move(*reply.value());
      line.erase(std::min(line.find('\n'), line.size()));
      return std::optional<std::string>(std::move(line));
    }
    Result<bool> held = watcherHoldsItsLock();
    if (!held.ok()) return held.error();
    if (!held.value()) return std::optional<std::string>();
    if (steady_clock::now() >= givenUp) {
      std::string text =
          "a portal-login --stay-signed-in runs for you on this machine but cannot be asked: it serves no channel, "
          "as an older version of the program does; ";
      return Error::make(text.append(kCloseItsWindow));
    }
    std::this_thread::sleep_for(kLookPause);
  }
}

}  // namespace

Result<std::optional<std::string>> runningWatcherStatus() { return askWatcher(kStatusRequest); }

Result<bool> stopRunningWatcher(milliseconds limit) {
  Result<std::optional<std::string>> reply = askWatcher(kStopRequest);
  if (!reply.ok()) return reply.error();
  if (!reply.value()) return false;
  if (*reply.value() != kStopping) {
    std::string text = "the portal-login --stay-signed-in that runs for you did not take the request to stop (it said ";
    text += quote(*reply.value());
    return Error::make(text.append("); ").append(kCloseItsWindow));
  }
  const auto givenUp = steady_clock::now() + limit;
  for (;;) {
    Result<bool> held = watcherHoldsItsLock();
    if (!held.ok()) return held.error();
    if (!held.value()) return true;
    if (steady_clock::now() >= givenUp) {
      std::string text =
          "the portal-login --stay-signed-in that runs for you was asked to stop but has not ended after ";
      text += std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
      return Error::make(text.append(" s; ").append(kCloseItsWindow));
    }
    std::this_thread::sleep_for(kLookPause);
  }
}

}  // namespace portal
