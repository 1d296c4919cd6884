#include "watch/portal_observer.h"

#include <deque>
#include <unordered_map>
#include <utility>
#include <variant>

#include "browser/events.h"
#include "browser/session.h"
#include "browser/tab.h"
#include "portal/portal_page.h"

namespace portal {

using namespace watch_event;

namespace {

struct FollowedRequest {
  PageRequest kind;
  bool own = false;
};

}  // namespace

struct PortalObserver::Inbox {
  explicit Inbox(std::string portalUrl) : portalUrl(std::move(portalUrl)) {}

  const std::string portalUrl;
  std::string targetId;
  std::string sessionId;
  Context::CancelFunc endTab;

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<WatchEvent> events;
  // A PageChanged, or a NetworkChanged, waits in `events`: one says it.
  bool pageChangeWaits = false;
  bool networkChangeWaits = false;
  // wake() was called since the last wait.
  bool woken = false;
  bool expectingOwnSignIn = false;
  bool acting = false;

  // The requests being followed, by id; only the thread that runs the
  // connection's loop touches them. An answered or failed request leaves at
  // once.
  std::unordered_map<std::string, FollowedRequest> requests;

  void post(WatchEvent event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    arrived.notify_all();
  }

  // Posts `event` unless one like it waits, as `waits` tells.
  void postOnce(bool Inbox::*waits, WatchEvent event) {
    std::lock_guard lock(mutex);
    if (this->*waits) return;
    this->*waits = true;
    events.push_back(std::move(event));
    arrived.notify_all();
  }

  bool takeOwnSignIn() {
    std::lock_guard lock(mutex);
    return std::exchange(expectingOwnSignIn, false);
  }

  bool isActing() {
    std::lock_guard lock(mutex);
    return acting;
  }

  void screenTab(const Event& event) {
    std::visit(Overloaded{
                   [&](const RequestWillBeSent& e) {
                     const std::optional<PageRequest> kind = pageRequest(portalUrl, e.request.url, e.request.method);
                     if (!kind) return;
                     if (*kind == PageRequest::signOut) {
                       // The same request goes out as a beacon when the page
                       // is unloaded; only the page's own control, with the
                       // page staying, is the user's sign-out.
                       if (e.type != "Ping") post(SignedOutInPage{});
                       return;
                     }
                     const bool own = *kind == PageRequest::signIn && takeOwnSignIn();
                     requests.insert_or_assign(e.requestId, FollowedRequest{*kind, own});
                   },
                   [&](const LoadingFinished& e) {
                     auto found = requests.find(e.requestId);
                     if (found == requests.end()) return;
                     if (found->second.kind == PageRequest::signIn) {
                       post(SignInAnswered{.own = found->second.own, .requestId = e.requestId});
                     } else {
                       post(KeepAliveAnswered{.ack = {}, .requestId = e.requestId});
                     }
                     requests.erase(found);
                   },
                   [&](const LoadingFailed& e) {
                     auto found = requests.find(e.requestId);
                     if (found == requests.end()) return;
                     // A keep-alive that failed changes nothing: the page just tries again later.
                     if (found->second.kind == PageRequest::signIn) post(SignInFailed{.own = found->second.own});
                     requests.erase(found);
                   },
                   [&](const FrameNavigated& e) {
                     if (!e.frame.parentId.empty() || isActing()) return;
                     post(Navigated{.portal = isLoginPage(portalUrl, e.frame.url, e.frame.unreachableUrl)});
                   },
                   [&](const TargetCrashed&) { post(PageCrashed{}); },
                   // Nodes pushed to us answer our own searches; anything else
                   // of the DOM is the page changing.
                   [&](const SetChildNodes&) {},
                   [&](const auto&) {
                     if (domainOf(event.method) == "DOM") postOnce(&Inbox::pageChangeWaits, PageChanged{});
                   },
               },
               event.record);
  }

  void screenBrowser(const Event& event) {
    bool closed = false;
    if (const auto* e = event.as<DetachedFromTarget>()) closed = e->sessionId == sessionId;
    if (const auto* e = event.as<TargetDestroyed>()) closed = e->targetId == targetId;
    if (!closed) return;
    post(TabClosed{});
    endTab();
  }
};

PortalObserver::PortalObserver(std::string portalUrl)
    : portalUrl_(std::move(portalUrl)), inbox_(std::make_shared<Inbox>(portalUrl_)) {}

PortalObserver::~PortalObserver() {
  if (unsubscribe_) unsubscribe_();
  if (inbox_->endTab) inbox_->endTab();
}

std::shared_ptr<PortalObserver::Inbox> PortalObserver::inbox() const {
  std::lock_guard lock(inboxMutex_);
  return inbox_;
}

void PortalObserver::attach(const Context& session, const Context& run) {
  if (unsubscribe_) unsubscribe_();
  if (inbox_->endTab) inbox_->endTab();
  wakeOnEnd_.reset();
  {
    std::lock_guard lock(inboxMutex_);
    inbox_ = std::make_shared<Inbox>(portalUrl_);
    if (stopAsked_) inbox_->post(StopAsked{});
  }
  auto tab = tabOf(run);
  if (tab) {
    inbox_->targetId = tab->targetId();
    inbox_->sessionId = tab->sessionId();
  }
  auto [listening, stop] = Context::withCancel(session);
  unsubscribe_ = stop;
  auto [tabOpen, endTab] = Context::withCancel(session);
  tabContext_ = tabOpen;
  inbox_->endTab = endTab;
  auto inbox = inbox_;
  listenTab(listening, [inbox](const Delivery& d) {
    if (d.event) inbox->screenTab(*d.event);
  });
  listenBrowser(listening, [inbox](const Delivery& d) {
    if (d.event) inbox->screenBrowser(*d.event);
  });
  // The session's end is the browser's.
  wakeOnEnd_.emplace(session, [inbox] { inbox->post(BrowserEnded{}); });
}

void PortalObserver::expectOwnSignIn() {
  std::lock_guard lock(inbox_->mutex);
  inbox_->expectingOwnSignIn = true;
}

void PortalObserver::setActing(bool acting) {
  std::lock_guard lock(inbox_->mutex);
  inbox_->acting = acting;
}

void PortalObserver::noteNetworkChange() { inbox()->postOnce(&Inbox::networkChangeWaits, NetworkChanged{}); }

void PortalObserver::noteStopAsked() {
  std::lock_guard lock(inboxMutex_);
  stopAsked_ = true;
  inbox_->post(StopAsked{});
}

void PortalObserver::wake() {
  const std::shared_ptr<Inbox> woken = inbox();
  const std::lock_guard lock(woken->mutex);
  woken->woken = true;
  woken->arrived.notify_all();
}

std::vector<WatchEvent> PortalObserver::wait(std::chrono::steady_clock::time_point until) {
  Inbox& inbox = *inbox_;
  std::unique_lock lock(inbox.mutex);
  inbox.arrived.wait_until(lock, until, [&] { return !inbox.events.empty() || inbox.woken; });
  std::vector<WatchEvent> events(std::make_move_iterator(inbox.events.begin()),
                                 std::make_move_iterator(inbox.events.end()));
  inbox.events.clear();
  inbox.pageChangeWaits = false;
  inbox.networkChangeWaits = false;
  inbox.woken = false;
  return events;
}

}  // namespace portal
