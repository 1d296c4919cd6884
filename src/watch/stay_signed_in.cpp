#include "watch/stay_signed_in.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "browser/events.h"
#include "browser/launch.h"
#include "browser/response_body.h"
#include "browser/session.h"
#include "core/sync.h"
#include "platform/network_changes.h"
#include "portal/gateway_answer.h"
#include "portal/portal_login.h"
#include "portal/portal_page.h"
#include "portal/portal_reachability.h"
#include "watch/portal_observer.h"
#include "watch/sign_in_watch.h"

namespace portal {

using std::chrono::seconds;
using std::chrono::steady_clock;
using namespace watch_event;

namespace {

// How long a sign-in may take from opening the page to the click; past it
// the portal counts as unreachable.
constexpr seconds kSignInLimit{60};
// How long a look at the page (an answer's body, the form) may take: a tab
// closed under a command leaves it unanswered.
constexpr seconds kLookLimit{30};
// How long a look at the portal's port may take.
constexpr std::chrono::milliseconds kConnectLimit{2000};
// How long a browser that left its session may take to be gone.
constexpr seconds kExitLimit{10};
// The longest wait for a time the watcher asked for without a look at the
// clock, so that a wait that began before the machine slept ends soon after
// it wakes; with nothing due, the wait is for news alone.
constexpr seconds kLongestWait{10};
constexpr std::chrono::hours kIdleWait{1};

// The launched browsers of a launcher, the latest kept so that how it ended
// can be told. Any thread.
class LatestBrowser {
 public:
  // Records each browser `launcher` starts from now on.
  explicit LatestBrowser(const Context& launcher) {
    auto state = launcher.value<BrowserLauncher>();
    state->launch = [launch = state->launch, latest = latest_](const Context& run, std::function<void()> gone) {
      Result<LaunchedBrowser> launched = launch(run, std::move(gone));
      if (launched.ok()) latest->offerLatest(launched.value().browser);
      return launched;
    };
  }

  // Whether the latest browser ended as it does when its window is closed:
  // a clean exit, within a short while. A browser still on its way out when
  // its connection closed is ended by the session; on Windows that is told
  // apart from a crash or a kill by another program.
  bool endedCleanly() const {
    std::shared_ptr<BrowserProcess> browser = latest_->get();
    if (!browser) return false;
    auto exit = std::make_shared<Handover<ProcessExit>>();
    // Detached: a browser that lingers must not hold the watcher.
    std::thread([browser, exit] { exit->offer(browser->process.waitForExit()); }).detach();
    auto [limited, stop] = Context::withTimeout(Context::background(), kExitLimit);
    std::optional<ProcessExit> ended = exit->take(limited);
    stop();
    return ended && (ended->clean() || ended->endedHere);
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<BrowserProcess> browser;
    void offerLatest(std::shared_ptr<BrowserProcess> started) {
      std::lock_guard lock(mutex);
      browser = std::move(started);
    }
    std::shared_ptr<BrowserProcess> get() {
      std::lock_guard lock(mutex);
      return browser;
    }
  };
  std::shared_ptr<Slot> latest_ = std::make_shared<Slot>();
};

// What a sign-in's outcome was, from the state the watcher is in after it.
PortalSignIn::Kind outcomeKind(SignInWatch::State state) {
  using State = SignInWatch::State;
  switch (state) {
    case State::signedIn:
    case State::formShown: return PortalSignIn::Kind::signedIn;
    case State::awaitingCredentials: return PortalSignIn::Kind::refused;
    case State::awaitingBudget: return PortalSignIn::Kind::refusedForNow;
    // The user has the page.
    case State::challenged:
    case State::signedOut: return PortalSignIn::Kind::challenged;
    case State::pageMoved: return PortalSignIn::Kind::pageMoved;
    case State::ended: return PortalSignIn::Kind::browserClosed;
    case State::startingBrowser:
    case State::awaitingNetwork:
    case State::openingPage:
    case State::awaitingAnswer:
    case State::readingPage: break;
  }
  return PortalSignIn::Kind::noAnswer;
}

// The watcher's actions in a real browser, and the loop that hands it what
// the tab, the browser and the network report. The main thread.
class BrowserWatch final : public WatchActions {
 public:
  BrowserWatch(Context launcher, const StaySignedInOptions& options)
      : launcher_(std::move(launcher)), latest_(launcher_), options_(options), observer_(options.portalUrl) {
    std::tie(interrupted_, interrupt_) = Context::withCancel(Context::background());
    // A stop ends the step under way too, as closing the window does, so
    // that the watcher takes it at once.
    if (options_.stopWith) {
      options_.stopWith([this] {
        observer_.noteStopAsked();
        interrupt();
      });
    }
  }
  ~BrowserWatch() override {
    if (options_.stopWith) options_.stopWith({});
  }
  BrowserWatch(const BrowserWatch&) = delete;
  BrowserWatch& operator=(const BrowserWatch&) = delete;

  Error start(const Config& config) {
    // The browser starts and its tab is attached as in the one-shot run;
    // the observer listens before anything is sent to the page.
    if (Error err = startBrowser()) return err;
    // Without the system's notices the portal is still looked at from time to time.
    Result<NetworkChangeWatch> started = NetworkChangeWatch::start([this] { observer_.noteNetworkChange(); });
    if (started.ok()) network_.emplace(std::move(started.value()));
    machine_.start(config);
    return Error();
  }

  PortalSignIn::Outcome nextOutcome(int after) {
    while (!machine_.ended() && machine_.outcomes() <= after && !interrupted_.done()) step();
    if (!machine_.ended() && machine_.outcomes() <= after) return {PortalSignIn::Kind::interrupted, ""};
    return {outcomeKind(machine_.state()), lastLine_};
  }

  void interrupt() {
    interrupt_();
    observer_.wake();
  }

  int outcomes() const { return machine_.outcomes(); }

  void watch() {
    while (!machine_.ended()) step();
  }

  void closeBrowser() override {
    auto [limited, stop] = Context::withTimeout(session_, kExitLimit);
    // The reply may never come: the browser goes.
    (void)sendCommand(limited, "Browser.close");
    stop();
    (void)latest_.endedCleanly();
  }

  // One wait, and what came in it handed to the watcher.
  void step() {
    const WatchTime due = machine_.nextWake();
    const BootClock::duration wait = due == WatchTime::max()
                                         ? BootClock::duration(kIdleWait)
                                         : std::min<BootClock::duration>(due - BootClock::now(), kLongestWait);
    for (WatchEvent& event : observer_.wait(steady_clock::now() + wait)) {
      if (machine_.ended()) break;
      complete(event);
      machine_.handle(event);
    }
    machine_.handle(Tick{});
  }

  WatchTime now() override { return BootClock::now(); }

  std::string clockText(WatchTime at) override { return wallClockText(at, "%H:%M:%S"); }

  void say(std::string_view line) override {
    lastLine_ = line;
    options_.say(line);
  }
  Result<Config> readConfig() override { return options_.readConfig(); }
  bool portalAnswers() override { return portalTakesConnections(options_.portalUrl, kConnectLimit); }

  Error startBrowser() override {
    // A session whose browser is gone is dropped, not torn down: its
    // browser's waiter may still be at the browser's profile, and nothing
    // here waits for it.
    std::tie(session_, std::ignore) = newBrowserSession(launcher_);
    return runSteps(session_, {[this](const Context& run) {
                      observer_.attach(session_, run);
                      return Error();
                    }});
  }

  Error signInFirst(const Config& config) override {
    observer_.expectOwnSignIn();
    return signInSteps(submit(options_.portalUrl, config));
  }

  Error openPage() override { return signInSteps(openLoginPage(options_.portalUrl)); }

  Error submitInPlace(const Config& config) override {
    observer_.expectOwnSignIn();
    return signInSteps(submitAgain(options_.portalUrl, config));
  }

  std::optional<bool> formShown() override {
    bool shown = false;
    if (runLimited({[&](const Context& run) {
                     Result<bool> look = isLoginFormShown(run);
                     if (!look.ok()) return look.error();
                     shown = look.value();
                     return Error();
                   }},
                   kLookLimit)) {
      return std::nullopt;
    }
    return shown;
  }

  std::optional<PageState> pageState() override {
    PageState page;
    if (runLimited({readPageState(page)}, kLookLimit)) return std::nullopt;
    return page;
  }

  void firstOutcome() override {
    if (options_.afterFirstOutcome) options_.afterFirstOutcome();
  }

  void publish(const WatchStatus& status) override {
    if (options_.statusChanged) options_.statusChanged(status);
  }

 private:
  // Finds out what an event leaves to the waiting thread: the bodies of
  // the answers, read from the tab, and how the browser ended.
  void complete(WatchEvent& event) {
    std::visit(Overloaded{
                   [&](SignInAnswered& e) {
                     Result<std::string> body = readBody(e.requestId);
                     Result<GatewayAnswer> answer = body.ok() ? readGatewayAnswer(body.value()) : body.error();
                     if (!body.ok()) {
                       e.body = SignInAnswered::Body::unreadable;
                     } else if (!answer.ok()) {
                       e.body = SignInAnswered::Body::notAnAnswer;
                     } else {
                       e.answer = answer.value();
                     }
                   },
                   [&](KeepAliveAnswered& e) {
                     Result<std::string> body = readBody(e.requestId);
                     Result<GatewayAnswer> answer = body.ok() ? readGatewayAnswer(body.value()) : body.error();
                     if (answer.ok()) e.ack = answer.value().ack;
                   },
                   [&](BrowserEnded& e) { e.closedByUser = latest_.endedCleanly(); },
                   [](auto&) {},
               },
               event);
  }

  // Runs `steps` as one step against the tab, stopped after `limit` or
  // when the tab is closed; a tab or browser that went meanwhile is a
  // cancellation, whatever the step made of it.
  Error runLimited(std::vector<BrowserStep> steps, seconds limit) {
    auto [limited, stop] = Context::withTimeout(observer_.tabContext(), limit);
    Error err;
    {
      const Context::EndCallback onInterrupt(interrupted_, stop);
      err = runSteps(limited, {stepList(std::move(steps))});
    }
    stop();
    if (err && (observer_.tabContext().done() || interrupted_.done())) return Error::canceled();
    return err;
  }

  // The steps of a sign-in: the navigations they make are the program's
  // own, not news.
  Error signInSteps(std::vector<BrowserStep> steps) {
    observer_.setActing(true);
    Error err = runLimited(std::move(steps), kSignInLimit);
    observer_.setActing(false);
    if (err.text() == Error::deadlineExceeded().text()) {
      return Error::make("the sign-in form did not show within " + std::to_string(kSignInLimit.count()) + " s");
    }
    return err;
  }

  Result<std::string> readBody(const std::string& requestId) {
    std::string body;
    Error err = runLimited({[&](const Context& run) {
                             Result<std::string> read = responseBody(run, requestId);
                             if (!read.ok()) return read.error();
                             body = std::move(read.value());
                             return Error();
                           }},
                           kLookLimit);
    if (err) return err;
    return body;
  }

  Context launcher_;
  LatestBrowser latest_;
  const StaySignedInOptions& options_;
  PortalObserver observer_;
  SignInWatch machine_{*this, options_.credentials};
  Context session_ = Context::background();
  std::optional<NetworkChangeWatch> network_;
  std::string lastLine_;
  // Ends with interrupt(), and with it every step against the tab.
  Context interrupted_ = Context::background();
  Context::CancelFunc interrupt_ = [] {};
};

}  // namespace

struct PortalSignIn::Impl {
  Impl(const Context& launcher, const StaySignedInOptions& options) : watch(launcher, options) {}
  BrowserWatch watch;
};

PortalSignIn::PortalSignIn(const Context& launcher, const StaySignedInOptions& options)
    : impl_(std::make_unique<Impl>(launcher, options)) {}

PortalSignIn::~PortalSignIn() = default;

Result<PortalSignIn::Outcome> PortalSignIn::signIn(const Config& config) {
  if (Error err = impl_->watch.start(config)) return err;
  return impl_->watch.nextOutcome(0);
}

PortalSignIn::Outcome PortalSignIn::nextOutcome() { return impl_->watch.nextOutcome(impl_->watch.outcomes()); }

void PortalSignIn::watch() { impl_->watch.watch(); }

void PortalSignIn::closeBrowser() { impl_->watch.closeBrowser(); }

void PortalSignIn::interrupt() { impl_->watch.interrupt(); }

Error staySignedIn(const Context& launcher, const Config& config, const StaySignedInOptions& options) {
  PortalSignIn signIn(launcher, options);
  Result<PortalSignIn::Outcome> first = signIn.signIn(config);
  if (!first.ok()) return first.error();
  signIn.watch();
  return Error();
}

}  // namespace portal
