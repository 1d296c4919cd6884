#include "watch/sign_in_watch.h"

#include <algorithm>
#include <utility>

#include "portal/portal_login.h"

namespace portal {

using namespace watch_event;

namespace {

bool sameCredentials(const Config& a, const Config& b) { return a.Username == b.Username && a.Password == b.Password; }

}  // namespace

SignInWatch::SignInWatch(WatchActions& actions, CredentialSource source)
    : actions_(actions),
      source_(std::move(source)),
      credentialTroubleBackOff_(source_.firstTroublePause, source_.longestTroublePause) {}

void SignInWatch::start(const Config& config) {
  config_ = config;
  enter(State::openingPage, actions_.now());
  signInWith();
}

void SignInWatch::handle(const WatchEvent& event) {
  if (ended_) return;
  std::visit([this](const auto& e) { on(e); }, event);
}

WatchTime SignInWatch::nextWake() const {
  WatchTime next = WatchTime::max();
  if (due_) next = std::min(next, *due_);
  if (awaySince_) next = std::min(next, *awaySince_ + kAwayLimit);
  if (lookAt_) next = std::min(next, *lookAt_);
  return next;
}

void SignInWatch::enter(State state, std::optional<WatchTime> when) {
  state_ = state;
  due_ = when;
  // A look at the page belongs to the state that asked for it.
  lookAt_.reset();
  formSeen_ = false;
  // While a sign-in is under way its own limits decide.
  if (state == State::openingPage || state == State::awaitingAnswer) awaySince_.reset();
  if (state == State::signedIn) formLookInterval_ = kLookInterval;
}

void SignInWatch::on(const Tick&) {
  const WatchTime now = actions_.now();
  if (awaySince_ && now >= *awaySince_ + kAwayLimit) reopenPage("the portal's page is not showing; opening it again");
  if (lookAt_ && now >= *lookAt_) {
    lookAt_.reset();
    if (state_ == State::signedIn) {
      lookAtForm();
    } else if (state_ == State::awaitingAnswer) {
      lookAtPageState();
    }
  }
  if (!ended_ && due_ && actions_.now() >= *due_) {
    due_.reset();
    // Each state's own time: an answer that is late, or a sign-in that may
    // go now (the page, the credentials or the budget are looked at again).
    if (state_ == State::awaitingAnswer) return unreachable(Error::make("no answer to the sign-in within 30 s"));
    signIn();
  }
}

void SignInWatch::on(const SignInAnswered& event) {
  // The page sends the state it kept with its next sign-in, and keeps the
  // state of a challenge that answered this one.
  challengeInPage_ =
      event.body == SignInAnswered::Body::answer && signInStatus(event.answer) == SignInStatus::challenged;
  if (!event.own) {
    // The user's own sign-in in the tab tells only whether the page is
    // signed in now; it never marks the watcher's credentials refused.
    if (event.body == SignInAnswered::Body::answer && signInStatus(event.answer) == SignInStatus::signedIn &&
        state_ != State::signedIn && state_ != State::awaitingAnswer) {
      actions_.say("signed in");
      enter(State::signedIn);
    }
    return;
  }
  // An answer after its time was given up on is no news.
  if (state_ != State::awaitingAnswer) return;
  switch (event.body) {
    case SignInAnswered::Body::answer: return answered(event.answer);
    case SignInAnswered::Body::notAnAnswer:
      return unreachable(Error::make("the answer to the sign-in was not the gateway's"));
    case SignInAnswered::Body::unreadable:
      // The page shows what it made of the answer a moment later.
      lookAt_ = actions_.now() + kLookInterval;
      return;
  }
}

void SignInWatch::on(const SignInFailed& event) {
  challengeInPage_ = false;
  if (event.own && state_ == State::awaitingAnswer) unreachable(Error::make("the sign-in request failed"));
}

void SignInWatch::on(const KeepAliveAnswered& event) {
  const bool inSession = state_ == State::signedIn || (state_ == State::awaitingUser && userHas_ == UserHas::challenge);
  const KeepAliveStatus status = keepAliveStatus(event.ack);
  if (status == KeepAliveStatus::sessionEnded) {
    // The gateway ended the session; a user who signed out ended it already.
    if (inSession) sessionDropped();
    return;
  }
  if (status == KeepAliveStatus::keepAlivesOff && inSession && !keepAlivesOffSaid_) {
    actions_.say("the gateway turned keep-alives off; a dropped session shows only when the sign-in form does");
    keepAlivesOffSaid_ = true;
  }
}

void SignInWatch::on(const SignedOutInPage&) {
  if (state_ != State::signedIn && state_ != State::awaitingUser) return;
  actions_.say(
      "signed out in the browser window; the program signs in again only once you have signed in there yourself, or "
      "when it starts again");
  userHas_ = UserHas::signedOut;
  enter(State::awaitingUser);
}

void SignInWatch::on(const Navigated& event) {
  if (!event.portal) return noteAway();
  awaySince_.reset();
  challengeInPage_ = false;
  switch (state_) {
    case State::signedIn: return sessionDropped();  // a new portal page is a signed-out one
    case State::awaitingUser:
      if (userHas_ == UserHas::challenge) return sessionDropped();
      pageShown_ = true;
      return;
    case State::openingPage:
      // The browser loaded the page itself: it reloads its error page once
      // the network is back.
      if (!pageShown_ && !browserNeeded_) {
        pageShown_ = true;
        portalUnreachable_ = false;
        enter(State::openingPage, actions_.now());
      }
      return;
    case State::awaitingAnswer:
    case State::awaitingCredentials:
    case State::awaitingBudget: pageShown_ = true; return;
    case State::pageMoved:
      // The portal's page is back (the user went there): signed in at once.
      pageShown_ = true;
      return enter(State::openingPage, actions_.now());
  }
}

void SignInWatch::on(const PageChanged&) {
  if (state_ == State::signedIn && !lookAt_) {
    lookAt_ = std::max(actions_.now(), lastFormLook_ + formLookInterval_);
  }
}

void SignInWatch::on(const PageCrashed&) {
  if (state_ == State::openingPage) {
    pageShown_ = false;
    return;
  }
  reopenPage("the portal's page crashed; opening it again");
}

void SignInWatch::on(const TabClosed&) {
  actions_.say("the portal's tab was closed");
  ended_ = true;
}

void SignInWatch::on(const BrowserEnded& event) {
  if (event.closedByUser) {
    actions_.say("browser closed");
    ended_ = true;
    return;
  }
  actions_.say("the browser ended unexpectedly; starting it again");
  browserNeeded_ = true;
  pageShown_ = false;
  // A browser that keeps crashing is started less and less often.
  enter(State::openingPage, actions_.now() + browserBackOff_.next());
}

void SignInWatch::on(const NetworkChanged&) {
  if (state_ != State::openingPage || !portalUnreachable_) return;
  quickLooksLeft_ = kLooksAfterNetworkChange;
  enter(State::openingPage, actions_.now());
}

void SignInWatch::answered(const GatewayAnswer& answer) {
  const SignInStatus status = signInStatus(answer);
  if (status == SignInStatus::unknown) {
    return unreachable(Error::make("the gateway's answer to the sign-in could not be read"));
  }
  const WatchTime now = actions_.now();
  budget_.answered(submittedAt_);
  networkBackOff_.reset();
  unreachableSaid_ = false;
  portalUnreachable_ = false;
  quickLooksLeft_ = 0;
  movedSaid_ = false;
  if (status == SignInStatus::signedIn) {
    actions_.say("signed in");
    refusalBackOff_.reset();
    browserBackOff_.reset();
    budgetSaid_ = false;
    enter(State::signedIn);
  } else if (status == SignInStatus::challenged) {
    actions_.say("the portal asks for more in the browser window: " + answer.message);
    userHas_ = UserHas::challenge;
    enter(State::awaitingUser);
  } else if (meansWrongCredentials(answer.message)) {
    actions_.say("sign-in refused: " + answer.message);
    refused_ = config_;
    enter(State::awaitingCredentials, now + source_.lookInterval);
  } else {
    // A refusal that may pass (a session still open elsewhere, a limit
    // reached): tried again after a long pause, within the budget.
    const WatchTime at = std::max(now + refusalBackOff_.next(), budget_.nextAllowed(now));
    actions_.say("sign-in refused: " + answer.message + "; trying again at " + actions_.clockText(at));
    enter(State::awaitingBudget, at);
  }
  noteOutcome();
}

void SignInWatch::signIn() {
  if (browserNeeded_) {
    if (Error err = actions_.startBrowser()) {
      if (!unreachableSaid_) actions_.say("cannot start the browser: " + err.text() + "; trying again");
      unreachableSaid_ = true;
      return enter(State::openingPage, actions_.now() + networkBackOff_.next());
    }
    browserNeeded_ = false;
  }
  if (!firstAttempt_ && !readCredentials()) return;
  signInWith();
}

void SignInWatch::signInWith() {
  // A page that keeps a challenge's state is loaded afresh: once the gateway
  // ended that session, unloading it signs nobody out.
  if (challengeInPage_) pageShown_ = false;
  if (!pageShown_) {
    if (portalUnreachable_ && !actions_.portalAnswers()) return enter(State::openingPage, actions_.now() + pause());
    if (firstAttempt_) {
      firstAttempt_ = false;
      if (Error err = actions_.signInFirst(config_)) return failed(err);
      pageShown_ = true;
      return submitted();
    }
    if (Error err = actions_.openPage()) return failed(err);
    pageShown_ = true;
    challengeInPage_ = false;
  }
  const WatchTime now = actions_.now();
  if (credentialsRefused()) return enter(State::awaitingCredentials, now + source_.lookInterval);
  const WatchTime allowed = budget_.nextAllowed(now);
  if (allowed > now) {
    if (budget_.exhausted(now) && !budgetSaid_) {
      actions_.say(std::to_string(SubmissionBudget::kPerHour) + " sign-ins within an hour; the next one waits until " +
                   actions_.clockText(allowed));
      budgetSaid_ = true;
    }
    return enter(State::awaitingBudget, allowed);
  }
  if (Error err = actions_.submitInPlace(config_)) return failed(err);
  submitted();
}

void SignInWatch::submitted() {
  submittedAt_ = actions_.now();
  budget_.submitted(submittedAt_);
  enter(State::awaitingAnswer, submittedAt_ + kAnswerLimit);
}

void SignInWatch::failed(const Error& err) {
  pageShown_ = false;
  // The browser or its tab went under the action: what ended is told next.
  if (err.isCanceled()) return enter(State::openingPage, actions_.now() + kLookInterval);
  if (isPageMoved(err)) return pageMoved(err);
  unreachable(err);
}

void SignInWatch::pageMoved(const Error& err) {
  // Said once for as long as it keeps moving; the tab is then treated as one
  // that shows something else.
  if (!movedSaid_) actions_.say(err.text());
  movedSaid_ = true;
  enter(State::pageMoved, actions_.now() + kAwayLimit);
  noteOutcome();
}

void SignInWatch::unreachable(const Error& err) {
  if (!unreachableSaid_) {
    actions_.say("portal unreachable: " + err.text() + "; trying again");
    unreachableSaid_ = true;
  }
  pageShown_ = false;
  portalUnreachable_ = true;
  enter(State::openingPage, actions_.now() + pause());
  noteOutcome();
}

std::chrono::seconds SignInWatch::pause() {
  if (quickLooksLeft_ > 0) {
    --quickLooksLeft_;
    return kLookInterval;
  }
  return networkBackOff_.next();
}

void SignInWatch::sessionDropped() {
  pageShown_ = true;
  if (!readCredentials()) return;
  if (credentialsRefused()) {
    actions_.say("session dropped; " + source_.name +
                 " still holds the credentials the gateway refused, so the program waits until they change");
    return enter(State::awaitingCredentials, actions_.now() + source_.lookInterval);
  }
  actions_.say("session dropped; signing in again");
  signInWith();
}

bool SignInWatch::readCredentials() {
  Result<Config> read = actions_.readConfig();
  if (!read.ok()) {
    const std::chrono::seconds pause = credentialTroubleBackOff_.next();
    const WatchTime at = actions_.now() + pause;
    if (read.error().text() != configTroubleSaid_) {
      std::string line = source_.troublePrefix + read.error().text();
      if (pause > source_.lookInterval) line += "; trying again at " + actions_.clockText(at);
      actions_.say(line);
      configTroubleSaid_ = read.error().text();
    }
    enter(State::awaitingCredentials, at);
    return false;
  }
  configTroubleSaid_.clear();
  credentialTroubleBackOff_.reset();
  config_ = read.value();
  return true;
}

bool SignInWatch::credentialsRefused() const { return refused_ && sameCredentials(*refused_, config_); }

void SignInWatch::reopenPage(std::string_view line) {
  actions_.say(line);
  awaySince_.reset();
  pageShown_ = false;
  if (state_ == State::awaitingUser && userHas_ == UserHas::signedOut) {
    // The user's page comes back, but nothing is submitted for them.
    pageShown_ = !actions_.openPage();
    return;
  }
  enter(State::openingPage, actions_.now());
}

void SignInWatch::lookAtForm() {
  lastFormLook_ = actions_.now();
  const std::optional<bool> shown = actions_.formShown();
  if (shown && *shown) {
    // While signed in, a form that shows again means the session is gone,
    // unless the user signed out there: the page shows its form before its
    // sign-out request goes, so a second look tells.
    if (formSeen_) return sessionDropped();
    formSeen_ = true;
    lookAt_ = lastFormLook_ + kLookInterval;
    return;
  }
  formSeen_ = false;
  formLookInterval_ = std::min(formLookInterval_ * 2, kLongestLookInterval);
}

void SignInWatch::lookAtPageState() {
  const std::optional<PageState> page = actions_.pageState();
  const std::optional<Result<GatewayAnswer>> shown = page ? answerShown(*page) : std::nullopt;
  // Nothing to tell: the answer's own time decides.
  if (!shown) return;
  if (!shown->ok()) return unreachable(shown->error());
  answered(shown->value());
}

void SignInWatch::noteAway() {
  // A sign-in under way has limits of its own; a moved page has its time.
  if (state_ == State::openingPage || state_ == State::awaitingAnswer || state_ == State::pageMoved) return;
  if (!awaySince_) awaySince_ = actions_.now();
}

void SignInWatch::noteOutcome() {
  if (outcomes_++ == 0) actions_.firstOutcome();
}

}  // namespace portal
