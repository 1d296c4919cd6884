#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/error.h"
#include "platform/user_channel.h"
#include "watch/watch_status.h"

namespace portal {

// What other runs send the watcher on its channel (watcher_control.h), one
// word a request: "status" gets the line of what it is doing, "stop" gets
// kStopping once the stop is on its way to the watch.
inline constexpr const char* kStatusRequest = "status";
inline constexpr const char* kStopRequest = "stop";
inline constexpr const char* kStopping = "stopping";

// The running watcher's end of its channel, kWatcherName, which it serves
// while it holds its instance lock. The channel's thread answers from what
// the watch published last and hands a stop to the watch's loop, so it
// never waits for the watch; the watch's main thread publishes and takes
// the stops (StaySignedInOptions::statusChanged and stopWith). Move-only;
// the main thread makes and ends it.
class WatcherService {
 public:
  // Serves the channel for the watch of `portal`, which until it publishes
  // is signing in. An error when the channel cannot be served.
  static Result<WatcherService> open(const WatchedPortal& portal);

  // What the watch is doing now. Any thread.
  void publish(const WatchStatus& status);
  // The function that asks the watch to stop, or an empty one once it is
  // over; a stop asked before there was one is passed on as it comes.
  // Any thread.
  void stopWith(std::function<void()> askToStop);

  struct Shared;

 private:
  WatcherService(std::shared_ptr<Shared> shared, UserChannelServer server);
  std::shared_ptr<Shared> shared_;
  UserChannelServer server_;
};

}  // namespace portal
