#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "credentials/config.h"
#include "credentials/credential_source.h"
#include "portal/gateway_answer.h"
#include "portal/portal_page.h"
#include "watch/sign_in_schedule.h"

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
};

// What happens in the portal's tab, in the browser and in the network, as
// the watcher is told of it.
namespace watch_event {
// A time the watcher asked for came.
struct Tick {};
// The gateway's answer to a sign-in arrived. `own`: the request that
// followed the watcher's own click; else the user's, in the tab.
struct SignInAnswered {
  bool own = false;
  enum class Body { answer, notAnAnswer, unreadable } body = Body::answer;
  GatewayAnswer answer{};
};
// A sign-in request failed (network error, connection dropped).
struct SignInFailed {
  bool own = false;
};
// The answer to one of the page's keep-alives; `ack` empty when it could not
// be read.
struct KeepAliveAnswered {
  std::string ack;
};
// The page's own sign-out went out, the page still loaded: the user's doing.
struct SignedOutInPage {};
// The tab shows a new document; `portal` when it is the portal's page.
struct Navigated {
  bool portal = false;
};
// Something in the page changed.
struct PageChanged {};
struct PageCrashed {};
struct TabClosed {};
// The browser ended: `closedByUser` when it exited cleanly, as it does when
// its window is closed; else it crashed or was killed.
struct BrowserEnded {
  bool closedByUser = false;
};
// The system's network changed (a link, an address or a route).
struct NetworkChanged {};
}  // namespace watch_event

using WatchEvent = std::variant<watch_event::Tick, watch_event::SignInAnswered, watch_event::SignInFailed,
                                watch_event::KeepAliveAnswered, watch_event::SignedOutInPage, watch_event::Navigated,
                                watch_event::PageChanged, watch_event::PageCrashed, watch_event::TabClosed,
                                watch_event::BrowserEnded, watch_event::NetworkChanged>;

// Staying signed in, as one state machine: it is in one state at a time,
// with at most one time of its own when it acts next, and each event is
// decided in one place for every state. It runs on the thread that calls
// it, which also runs the actions; none of it waits except in them.
class SignInWatch {
 public:
  enum class State {
    // The portal's page is to be opened (or its form filled in) at the
    // state's time; a portal that was unreachable is looked at first.
    openingPage,
    // A submission of the watcher's went out; its answer is due by the
    // state's time.
    awaitingAnswer,
    signedIn,
    // The gateway refused these credentials, or they cannot be read: they
    // are looked at again from the state's time on.
    awaitingCredentials,
    // The user has the page: the gateway asked for more (a challenge), or
    // the user signed out there.
    awaitingUser,
    // A submission waits for the spacing, the hourly budget or a refusal's
    // back-off, until the state's time.
    awaitingBudget,
    // The portal's page moved elsewhere (another host or port) before the
    // credentials could be typed: nothing was typed there, and the page is
    // opened again at the state's time.
    pageMoved,
  };

  explicit SignInWatch(WatchActions& actions, CredentialSource source = {});

  // Signs in with `config` at once, with the one-shot run's script.
  void start(const Config& config);
  void handle(const WatchEvent& event);

  State state() const { return state_; }
  // When the watcher wants a Tick next.
  WatchTime nextWake() const;
  // The browser or its tab is gone: nothing more to do.
  bool ended() const { return ended_; }
  // How many sign-ins had an outcome so far: an answer read, or none to be
  // had. The state after it tells which.
  int outcomes() const { return outcomes_; }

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
  enum class UserHas { challenge, signedOut };

  void enter(State state, std::optional<WatchTime> when = std::nullopt);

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

  // The watcher's own sign-in was answered, or the page shows its outcome.
  void answered(const GatewayAnswer& answer);
  // The sign-in, from the start: the browser, the credentials, then as below.
  void signIn();
  // The sign-in with the credentials at hand: the portal, the page, the
  // budget; then the submission.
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

  WatchActions& actions_;
  const CredentialSource source_;
  State state_ = State::openingPage;
  std::optional<WatchTime> due_;
  bool ended_ = false;

  Config config_;
  // Credentials the gateway said were wrong, never to be sent again.
  std::optional<Config> refused_;
  UserHas userHas_ = UserHas::challenge;

  // What the watcher knows of the browser and its page.
  bool firstAttempt_ = true;
  bool browserNeeded_ = false;
  bool pageShown_ = false;
  bool portalUnreachable_ = false;
  std::optional<WatchTime> awaySince_;
  // A look at the page (the form while signed in, the page's state while an
  // answer's body could not be read), and how often the form is looked at.
  std::optional<WatchTime> lookAt_;
  std::chrono::seconds formLookInterval_ = kLookInterval;
  WatchTime lastFormLook_{};
  // The last look found the form shown while signed in.
  bool formSeen_ = false;
  int quickLooksLeft_ = 0;

  SubmissionBudget budget_;
  WatchTime submittedAt_{};
  BackOff networkBackOff_{kFirstNetworkPause, kLongestNetworkPause};
  BackOff refusalBackOff_{kFirstRefusalPause, kLongestRefusalPause};
  // A new browser after a crash: after 1 s, then 2, 4, … up to 60 s, until
  // a sign-in goes through.
  BackOff browserBackOff_{std::chrono::seconds(1), std::chrono::seconds(60)};
  BackOff credentialTroubleBackOff_;

  // The page keeps a challenge's state and would send it with the next
  // sign-in typed into it, where the gateway reads the password as the
  // challenge's answer; until the page is loaded afresh.
  bool challengeInPage_ = false;

  // Lines said once per spell of trouble.
  bool movedSaid_ = false;
  bool unreachableSaid_ = false;
  bool budgetSaid_ = false;
  bool keepAlivesOffSaid_ = false;
  std::string configTroubleSaid_;
  int outcomes_ = 0;
};

}  // namespace portal
