#include "login/portal_observer.h"

#include <unordered_map>
#include <utility>
#include <variant>

#include "browser/events.h"
#include "browser/session.h"
#include "browser/tab.h"

namespace portal {

namespace {

enum class RequestKind { signIn, keepAlive };

// "http://host:port" of an address "http://host:port/path".
std::string originOf(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  return url.substr(0, url.find('/', scheme + 3));
}

// The address without its query and fragment.
std::string_view pathPart(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

struct PortalObserver::Inbox {
  explicit Inbox(std::string portalUrl) : portalUrl(std::move(portalUrl)), origin(originOf(this->portalUrl)) {}

  const std::string portalUrl;
  const std::string origin;
  std::string targetId;
  std::string sessionId;
  Context::CancelFunc endTab;

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<PageNews> news;
  bool pageChanged = false;
  bool sessionEnded = false;

  // The requests being followed, by id; only the connection's I/O thread
  // touches them. An answered or failed request leaves at once.
  std::unordered_map<std::string, RequestKind> requests;

  void post(PageNews item) {
    std::lock_guard lock(mutex);
    news.push_back(std::move(item));
    arrived.notify_all();
  }

  void notePageChange() {
    std::lock_guard lock(mutex);
    if (pageChanged) return;
    pageChanged = true;
    arrived.notify_all();
  }

  void endSession() {
    std::lock_guard lock(mutex);
    sessionEnded = true;
    arrived.notify_all();
  }

  std::optional<RequestKind> kindOf(const NetworkRequest& request) const {
    const std::string_view path = pathPart(request.url);
    if (path == origin + "/login.xml" && request.method == "POST") return RequestKind::signIn;
    if (path == origin + "/live") return RequestKind::keepAlive;
    return std::nullopt;
  }

  bool showsPortal(const PageFrame& frame) const {
    return frame.unreachableUrl.empty() && pathPart(frame.url) == pathPart(portalUrl);
  }

  void screenTab(const Event& event) {
    std::visit(Overloaded{
                   [&](const RequestWillBeSent& e) {
                     if (auto kind = kindOf(e.request)) requests.insert_or_assign(e.requestId, *kind);
                   },
                   [&](const LoadingFinished& e) {
                     auto found = requests.find(e.requestId);
                     if (found == requests.end()) return;
                     post({found->second == RequestKind::signIn ? PageNews::Kind::signInAnswered
                                                                : PageNews::Kind::keepAliveAnswered,
                           e.requestId});
                     requests.erase(found);
                   },
                   [&](const LoadingFailed& e) {
                     auto found = requests.find(e.requestId);
                     if (found == requests.end()) return;
                     // A keep-alive that failed changes nothing: the page just tries again later.
                     if (found->second == RequestKind::signIn) post({PageNews::Kind::signInFailed, e.requestId});
                     requests.erase(found);
                   },
                   [&](const FrameNavigated& e) {
                     if (!e.frame.parentId.empty()) return;
                     post({PageNews::Kind::navigated, {}, e.frame.url, showsPortal(e.frame)});
                   },
                   [&](const TargetCrashed&) { post({PageNews::Kind::crashed}); },
                   // Nodes pushed to us answer our own searches; anything else
                   // of the DOM is the page changing.
                   [&](const SetChildNodes&) {},
                   [&](const auto&) {
                     if (domainOf(event.method) == "DOM") notePageChange();
                   },
               },
               event.record);
  }

  void screenBrowser(const Event& event) {
    bool closed = false;
    if (const auto* e = event.as<DetachedFromTarget>()) closed = e->sessionId == sessionId;
    if (const auto* e = event.as<TargetDestroyed>()) closed = e->targetId == targetId;
    if (!closed) return;
    post({PageNews::Kind::tabClosed});
    endTab();
  }
};

PortalObserver::PortalObserver(std::string portalUrl)
    : portalUrl_(std::move(portalUrl)), inbox_(std::make_shared<Inbox>(portalUrl_)) {}

PortalObserver::~PortalObserver() {
  if (unsubscribe_) unsubscribe_();
  if (inbox_->endTab) inbox_->endTab();
}

void PortalObserver::attach(const Context& session, const Context& run) {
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
  wakeOnEnd_.emplace(session, [inbox] { inbox->endSession(); });
}

PortalObserver::Wake PortalObserver::wait(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(inbox_->mutex);
  inbox_->arrived.wait_until(lock, until,
                             [&] { return !inbox_->news.empty() || inbox_->pageChanged || inbox_->sessionEnded; });
  Wake wake;
  wake.news.assign(std::make_move_iterator(inbox_->news.begin()), std::make_move_iterator(inbox_->news.end()));
  inbox_->news.clear();
  wake.pageChanged = std::exchange(inbox_->pageChanged, false);
  wake.sessionEnded = inbox_->sessionEnded;
  return wake;
}

}  // namespace portal
