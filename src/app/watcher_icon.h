#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/arguments.h"
#include "watch/watch_status.h"

namespace portal {

// The running watcher's icon in the Windows notification area: its picture
// and tooltip say what the watcher is doing, and its balloons carry the
// notifications, both as watcherVoice (watch/watcher_voice.h) words them.
// Its menu opens the log, starts the watcher at every logon or no longer
// (a check mark), and quits. Elsewhere there is none: the desktop's
// notifications (watch/watcher_notices.h) speak for the watcher there.
//
// Move-only owner. The main thread makes it and calls show(); the program
// may end with it in place, as the watcher ends without tearing down.
class WatcherIcon {
 public:
  // A line for the watcher's log. Any thread.
  using Say = std::function<void(std::string_view line)>;

  struct Options {
    WatchedPortal portal;
    Say say;
    // The command the Run value gets for a start at every logon; no such
    // item in the menu when empty.
    std::vector<std::string> logonCommand;
    // Where the log is, for "Open the log" (programLogFile); no such item
    // when it gives nothing. Called on the icon's thread.
    std::function<std::optional<std::string>()> logFile;
    // Opens the log in the program that shows such files; an error when it
    // cannot. Called on the icon's thread.
    std::function<Error(const std::string& path)> openFile;
    // Ends the program at once, leaving the browser's window as it is: the
    // menu's Quit, called on the icon's thread once the icon is out.
    std::function<void()> endProgram;
    // As TrayIcon::Options::notify: the system's shell when empty.
    std::function<bool(unsigned long message, const void* data)> notify;
  };

  // The icon of the watcher that `line` started, for `portal`: its menu
  // starts the same watcher at every logon, opens the program's log and
  // ends the process. Nothing where there is no notification area's icon
  // (off Windows), or when the icon cannot be made, which is said.
  static std::optional<WatcherIcon> start(const CommandLine& line, const WatchedPortal& portal, const Say& say);
  static std::optional<WatcherIcon> start(const Options& options);

  WatcherIcon(WatcherIcon&&) noexcept;
  WatcherIcon& operator=(WatcherIcon&&) noexcept;
  WatcherIcon(const WatcherIcon&) = delete;
  WatcherIcon& operator=(const WatcherIcon&) = delete;
  ~WatcherIcon();

  // The watcher's status is now `status`. Once it is ending, the icon
  // leaves the notification area.
  void show(const WatchStatus& status);

  struct Impl;

 private:
  explicit WatcherIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace portal
