#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"

namespace portal {

// Something the portal's tab reported that matters to staying signed in.
struct PageNews {
  enum class Kind {
    // The gateway's whole answer to a sign-in (the page's login.xml) or a
    // keep-alive (live) arrived; its body can be read by `requestId`.
    signInAnswered,
    keepAliveAnswered,
    // The sign-in request got no answer (network error, request dropped).
    signInFailed,
    // The page's own sign-out request went out while the page stays.
    signedOutInPage,
    // The tab's top-level frame shows a new document at `url`, not through
    // the program's own steps; `showsPortal` when that is the portal's page
    // and not an error page.
    navigated,
    // The tab's renderer died.
    crashed,
    // The tab was closed, while the browser goes on.
    tabClosed,
  };
  Kind kind;
  std::string requestId{};
  // A sign-in request that followed the program's own click.
  bool own = false;
  std::string url{};
  bool showsPortal = false;
};

// Watches the tab of a session for the portal page's requests, its
// navigations and its DOM changes, and hands what it saw to the thread
// that waits. The subscribers run on the thread that runs the connection's
// loop and only note what they saw; all the work happens on the waiting
// thread. The thread that made it calls it, except noteNetworkChange().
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

  // A child of the session's context that also ends when the tab is closed:
  // commands sent to a closed tab are never answered, so whatever is sent
  // to it is bounded by this. Valid after attach().
  const Context& tabContext() const { return tabContext_; }

  struct Wake {
    std::vector<PageNews> news;
    // The document changed somewhere since the last wake.
    bool pageChanged = false;
    // The session is over: the browser is gone.
    bool sessionEnded = false;
    bool networkChanged = false;
  };
  // What arrived since the last call, waiting until something does, the
  // session ends or `until` passes.
  Wake wait(std::chrono::steady_clock::time_point until);

  struct Inbox;

 private:
  std::shared_ptr<Inbox> inbox() const;

  std::string portalUrl_;
  // Replaced by attach(); the lock is for noteNetworkChange().
  mutable std::mutex inboxMutex_;
  std::shared_ptr<Inbox> inbox_;
  Context::CancelFunc unsubscribe_;
  Context tabContext_ = Context::background();
  std::optional<Context::EndCallback> wakeOnEnd_;
};

}  // namespace portal
