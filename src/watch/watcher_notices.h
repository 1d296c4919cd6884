#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "watch/watch_status.h"

namespace portal {

// The desktop's notifications of what the watcher does, worded and chosen by
// watcherVoice (watcher_voice.h), each in the place of the one before. The
// desktop may take up to 2 s to take one, so the watch's thread only hands
// it over: a thread of the notices' own shows them in turn.
//
// Move-only owner. The watch's thread calls tell; the main thread makes it
// and may end it.
class WatcherNotices {
 public:
  // What the notices say of themselves, in the watcher's log: a
  // notification the desktop did not take. Any thread.
  using Say = std::function<void(std::string_view line)>;

  // Notices for the watch of `portal`. Nothing, without a word, where the
  // desktop shows no notifications (always on Windows, whose notification
  // area's icon shows them instead). A notification that says to set up
  // again offers it as a button that starts `portal-login --setup` in a
  // terminal window, where the desktop shows buttons and has a terminal
  // (x-terminal-emulator).
  static std::optional<WatcherNotices> open(const WatchedPortal& portal, Say say);

  WatcherNotices(WatcherNotices&&) noexcept;
  WatcherNotices& operator=(WatcherNotices&&) noexcept;
  WatcherNotices(const WatcherNotices&) = delete;
  WatcherNotices& operator=(const WatcherNotices&) = delete;
  // Waits for a notification under way (at most 2 s); those not begun are
  // dropped.
  ~WatcherNotices();

  // The watch's status is now `status`: the notification it calls for, if
  // any, goes out soon. Returns at once.
  void tell(const WatchStatus& status);

  struct Shared;

 private:
  explicit WatcherNotices(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
};

}  // namespace portal
