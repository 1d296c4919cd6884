#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "credentials/config.h"
#include "credentials/credential_source.h"
#include "portal/portal_page.h"
#include "watch/sign_in_schedule.h"
#include "watch/watch_event.h"
#include "watch/watch_status.h"

namespace portal {

// What the watcher does in the browser and around it. The watcher decides;
// these carry it out, each to its end, and say how it went. The browser's
// implementation is in stay_signed_in.cpp; tests script their own.
class WatchActions {
 public:
  virtual ~WatchActions() = default;
  virtual WatchTime now() = 0;
  // The time of day `at` stands for, "HH:MM:SS".
  virtual std::string clockText(WatchTime at) = 0;
  // One status line (never a password).
  virtual void say(std::string_view line) = 0;
  // The credentials, read anew from where they are kept (config.json by the
  // same rules as at start, or the credential store).
  virtual Result<Config> readConfig() = 0;
  // Whether the portal's host takes a connection at all: a look that costs
  // the network next to nothing, unlike loading its page.
  virtual bool portalAnswers() = 0;
  // Starts a browser in place of one that ended, and attaches to its tab.
  virtual Error startBrowser() = 0;
  // The first sign-in: the one-shot run's login script, unchanged.
  virtual Error signInFirst(const Config& config) = 0;
  // Opens the portal's page and waits for its form.
  virtual Error openPage() = 0;
  // Waits for the form, empties both fields (the page keeps what they
  // held), types both credentials and clicks the sign-in control; the
  // sign-in request that follows is the watcher's own.
  virtual Error submitInPlace(const Config& config) = 0;
  // Whether the page shows its sign-in form; nothing when it cannot tell.
  virtual std::optional<bool> formShown() = 0;
  // What the page shows of a sign-in's outcome; nothing when it cannot tell.
  virtual std::optional<PageState> pageState() = 0;
  // Called once, after the first outcome of a sign-in is known.
  virtual void firstOutcome() = 0;
  // Closes the browser as its user closes its window, so that the page
  // signs out as it is unloaded, and returns once it is gone.
  virtual void closeBrowser() = 0;
  // What the watcher is doing changed to `status`.
  virtual void publish(const WatchStatus& status) = 0;
};

// Staying signed in, as one state machine: it is in one state at a time,
// with at most one time of its own when it acts next (and, while the tab
// shows something else, when the portal's page is opened again), and each
// event is decided in one place for every state. Besides its state it knows
// what the tab shows, which credentials it has and which were refused, and
// the pace of its looks and tries. It runs on the thread that calls it,
// which also runs the actions; none of it waits except in them. One thread.
class SignInWatch {
 public:
  enum class State {
    // The browser ended unexpectedly: a new one is started at the state's
    // time, and signed in.
    startingBrowser,
    // The portal could not be reached: its port is looked at from the
    // state's time on, without loading its page, until it answers.
    awaitingNetwork,
    // The sign-in goes at the state's time: the credentials read, the page
    // opened unless it shows the portal's, the budget asked, the form filled
    // in.
    openingPage,
    // A submission of the watcher's went out; its answer is due by the
    // state's time.
    awaitingAnswer,
    // The answer's body could not be read: the page's state is looked at,
    // at the state's time; the answer is still due within its limit.
    readingPage,
    // Signed in; the form is looked at, at the state's time, when the page
    // changed.
    signedIn,
    // Signed in, but the last look found the sign-in form: the page shows
    // it just before the user's own sign-out goes, so a second look, at the
    // state's time, tells whether the gateway ended the session.
    formShown,
    // The gateway refused these credentials, or they cannot be read: they
    // are looked at again from the state's time on.
    awaitingCredentials,
    // The gateway asked for more, which only the user gives in the window;
    // nothing is submitted until the session ends or is signed in.
    challenged,
    // The user signed out in the window: nothing is submitted until they
    // sign in there themselves.
    signedOut,
    // A submission waits for the spacing, the hourly budget or a refusal's
    // back-off, until the state's time.
    awaitingBudget,
    // The portal's page moved elsewhere (another host or port) before the
    // credentials could be typed: nothing was typed there, and the page is
    // opened again at the state's time.
    pageMoved,
    // The browser's window or the portal's tab was closed, or the watcher
    // closed the browser when asked to stop: nothing more to do.
    ended,
  };

  explicit SignInWatch(WatchActions& actions, CredentialSource source = {});

  // Signs in with `config` at once, with the one-shot run's script.
  void start(const Config& config);
  void handle(const WatchEvent& event);

  State state() const { return state_; }
  // When the watcher wants a Tick next.
  WatchTime nextWake() const;
  bool ended() const { return state_ == State::ended; }
  // How many sign-ins had an outcome so far: an answer read, or none to be
  // had. The state after it tells which.
  int outcomes() const { return outcomes_; }
  // What the watcher is doing, in its user's terms, as last published:
  // derived from the state (and what it is about) after start() and each
  // event.
  const WatchStatus& status() const { return status_; }

  // How long the watcher gives each thing, and how often it looks.
  static constexpr std::chrono::seconds kAnswerLimit{30};
  static constexpr std::chrono::seconds kAwayLimit{60};
  static constexpr std::chrono::seconds kLookInterval{1};
  static constexpr std::chrono::seconds kLongestLookInterval{60};
  // A portal that did not answer is looked at after 1, 2, 4, then every 8 s.
  static constexpr std::chrono::seconds kFirstNetworkPause{1};
  static constexpr std::chrono::seconds kLongestNetworkPause{8};
  static constexpr std::chrono::minutes kFirstRefusalPause{10};
  static constexpr std::chrono::minutes kLongestRefusalPause{60};
  // After a network change, how many looks at the portal follow at once,
  // one a second, while addresses and routes settle.
  static constexpr int kLooksAfterNetworkChange = 5;

 private:
  // What the portal's tab shows, as far as the watcher knows.
  enum class Page {
    // Nothing of the portal's yet: a new tab, a crashed page, a load or
    // sign-in that failed, a page that moved away.
    notLoaded,
    // The portal's page: a sign-in goes in place.
    portal,
    // The portal's page keeping a challenge's state, which it would send
    // with the next sign-in typed into it, where the gateway reads the
    // password as the challenge's answer: loaded afresh before a sign-in.
    portalWithChallenge,
    // Another document, since `awaySince`: after kAwayLimit the portal's
    // page is opened again.
    elsewhere,
  };
  struct PageShown {
    Page page = Page::notLoaded;
    WatchTime awaySince{};
  };

  // The kinds of trouble whose line is said once for as long as it lasts.
  enum class Trouble { unreachable, pageMoved, budget, keepAlivesOff, credentials, count };

  // `reason`: what the state is about, in the words said: the portal's
  // message, or why it could not be reached, moved or started.
  void enter(State state, std::optional<WatchTime> when = std::nullopt, std::string reason = {});

  void on(const watch_event::Tick&);
  void on(const watch_event::SignInAnswered& event);
  void on(const watch_event::SignInFailed& event);
  void on(const watch_event::KeepAliveAnswered& event);
  void on(const watch_event::SignedOutInPage&);
  void on(const watch_event::Navigated& event);
  void on(const watch_event::PageChanged&);
  void on(const watch_event::PageCrashed&);
  void on(const watch_event::TabClosed&);
  void on(const watch_event::BrowserEnded& event);
  void on(const watch_event::NetworkChanged&);
  void on(const watch_event::StopAsked&);

  // The state's time came.
  void due();
  // The watcher's own sign-in was answered, or the page shows its outcome.
  void answered(const GatewayAnswer& answer);
  // A new browser, then the sign-in.
  void restartBrowser();
  // The sign-in, from the start: the credentials, then as below.
  void signIn();
  // The sign-in with the credentials at hand: the page (after a look at the
  // portal's port when it was unreachable), the budget; then the
  // submission.
  void signInWith();
  void submitted();
  // An action that did not get through.
  void failed(const Error& err);
  void unreachable(const Error& err);
  void pageMoved(const Error& err);
  // How long until the portal is looked at again.
  std::chrono::seconds pause();
  void sessionDropped();
  bool readCredentials();
  bool credentialsRefused() const;
  // The tab lost the portal's page: it gets it again, and a sign-in unless
  // the user signed out.
  void reopenPage(std::string_view line);
  void lookAtForm();
  void lookAtPageState();
  void noteAway();
  void noteOutcome();
  // When the watcher's own sign-in is given up on as unanswered.
  WatchTime answerLimit() const;
  bool inSession() const;

  // Says `line` unless a line of this trouble was said, for the same
  // `cause`, since the trouble was last over.
  void sayOnce(Trouble trouble, std::string_view line, std::string_view cause = {});
  void troubleOver(Trouble trouble);

  WatchStatus derivedStatus(WatchTime now) const;
  // Publishes the status when it changed.
  void publish();

  WatchActions& actions_;
  const CredentialSource source_;
  State state_ = State::openingPage;
  std::optional<WatchTime> due_;
  std::string reason_;
  PageShown shown_;

  Config config_;
  // Credentials the gateway said were wrong, never to be sent again, what
  // it said and when.
  struct Refusal {
    Config credentials;
    std::string message;
    WatchTime at;
  };
  std::optional<Refusal> refused_;

  SubmissionBudget budget_;
  BackOff networkBackOff_{kFirstNetworkPause, kLongestNetworkPause};
  // After a network change, looks at the portal left before the back-off
  // goes on.
  int quickLooksLeft_ = 0;
  BackOff refusalBackOff_{kFirstRefusalPause, kLongestRefusalPause};
  // A new browser after a crash: after 1 s, then 2, 4, … up to 60 s, until
  // a sign-in goes through.
  BackOff browserBackOff_{std::chrono::seconds(1), std::chrono::seconds(60)};
  BackOff credentialTroubleBackOff_;
  // While signed in, how often the form is looked at: from every second
  // after a sign-in, doubling while it stays hidden.
  std::chrono::seconds formLookInterval_ = kLookInterval;
  WatchTime lastFormLook_{};

  // The cause each trouble's line was said for, while it lasts.
  std::array<std::optional<std::string>, static_cast<std::size_t>(Trouble::count)> troubleSaid_;
  int outcomes_ = 0;
  WatchStatus status_;
};

}  // namespace portal
