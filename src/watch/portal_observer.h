#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "watch/watch_event.h"

namespace portal {

// Watches the tab of a session for the portal page's requests, its
// navigations and its DOM changes, and for the session's end, and hands
// what it saw to the thread that waits, as the watcher's events. The
// subscribers run on the thread that runs the connection's loop and only
// note what they saw; all the work, reading the answers' bodies included,
// happens on the waiting thread. The thread that made it calls it, except
// noteNetworkChange() and noteStopAsked().
class PortalObserver {
 public:
  explicit PortalObserver(std::string portalUrl);
  ~PortalObserver();
  PortalObserver(const PortalObserver&) = delete;
  PortalObserver& operator=(const PortalObserver&) = delete;

  // Subscribes to the tab that `run` carries and to its browser, for as
  // long as `session` lasts or this observer lives. Again for a new
  // session: what the earlier one had not told yet is dropped.
  void attach(const Context& session, const Context& run);

  // The next sign-in request the tab sends is the program's own: it is
  // about to click. Until it goes, any other is taken for the user's.
  void expectOwnSignIn();
  // The program's own steps run in the tab while `acting` is true: the
  // navigations they make are not news.
  void setActing(bool acting);
  // The system's network changed. Any thread.
  void noteNetworkChange();
  // Another run asked the watcher to stop; told also after a new attach(),
  // so that a browser started meanwhile does not drop it. Any thread.
  void noteStopAsked();
  // Makes the wait under way, or else the next one, return at once with
  // what came so far. Any thread.
  void wake();

  // A child of the session's context that also ends when the tab is closed:
  // commands sent to a closed tab are never answered, so whatever is sent
  // to it is bounded by this. Valid after attach().
  const Context& tabContext() const { return tabContext_; }

  // What happened since the last call, in the order it happened, waiting
  // until something does or `until` passes. Answers name their request
  // (`requestId`), whose body is still to be read; BrowserEnded does not
  // yet say how the browser ended.
  std::vector<WatchEvent> wait(std::chrono::steady_clock::time_point until);

  struct Inbox;

 private:
  std::shared_ptr<Inbox> inbox() const;

  std::string portalUrl_;
  // Replaced by attach(); the lock is for noteNetworkChange() and
  // noteStopAsked().
  mutable std::mutex inboxMutex_;
  std::shared_ptr<Inbox> inbox_;
  bool stopAsked_ = false;
  Context::CancelFunc unsubscribe_;
  Context tabContext_ = Context::background();
  std::optional<Context::EndCallback> wakeOnEnd_;
};

}  // namespace portal
