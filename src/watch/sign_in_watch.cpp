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
  if (Error err = actions_.signInFirst(config_)) {
    failed(err);
  } else {
    submitted();
  }
  publish();
}

void SignInWatch::handle(const WatchEvent& event) {
  if (ended()) return;
  std::visit([this](const auto& e) { on(e); }, event);
  publish();
}

WatchTime SignInWatch::nextWake() const {
  WatchTime next = due_.value_or(WatchTime::max());
  if (shown_.page == Page::elsewhere) next = std::min(next, shown_.awaySince + kAwayLimit);
  return next;
}

void SignInWatch::enter(State state, std::optional<WatchTime> when, std::string reason) {
  // A new sign-in's form is looked at quickly again.
  if (state == State::signedIn && state_ != State::signedIn && state_ != State::formShown) {
    formLookInterval_ = kLookInterval;
  }
  state_ = state;
  due_ = when;
  reason_ = std::move(reason);
}

void SignInWatch::on(const Tick&) {
  if (shown_.page == Page::elsewhere && actions_.now() >= shown_.awaySince + kAwayLimit) {
    reopenPage("the portal's page is not showing; opening it again");
  }
  if (due_ && actions_.now() >= *due_) {
    due_.reset();
    due();
  }
}

void SignInWatch::due() {
  switch (state_) {
    case State::startingBrowser: return restartBrowser();
    // A sign-in that may go now: the page, the credentials or the budget
    // are looked at again.
    case State::awaitingNetwork:
    case State::openingPage:
    case State::awaitingCredentials:
    case State::awaitingBudget:
    case State::pageMoved: return signIn();
    case State::awaitingAnswer: return unreachable(Error::make("no answer to the sign-in within 30 s"));
    case State::readingPage:
      if (actions_.now() >= answerLimit()) return unreachable(Error::make("no answer to the sign-in within 30 s"));
      return lookAtPageState();
    case State::signedIn:
    case State::formShown: return lookAtForm();
    case State::challenged:
    case State::signedOut:
    case State::ended: return;
  }
}

void SignInWatch::on(const SignInAnswered& event) {
  // The page sends the state it kept with its next sign-in, and keeps the
  // state of a challenge that answered this one.
  const bool answer = event.body == SignInAnswered::Body::answer;
  const bool challenge = answer && signInStatus(event.answer) == SignInStatus::challenged;
  if (shown_.page == Page::portal || shown_.page == Page::portalWithChallenge) {
    shown_.page = challenge ? Page::portalWithChallenge : Page::portal;
  }
  const bool waiting = state_ == State::awaitingAnswer || state_ == State::readingPage;
  if (!event.own) {
    // The user's own sign-in in the tab tells only whether the page is
    // signed in now; it never marks the watcher's credentials refused.
    if (answer && signInStatus(event.answer) == SignInStatus::signedIn && !waiting && state_ != State::signedIn &&
        state_ != State::formShown) {
      actions_.say("signed in");
      enter(State::signedIn);
    }
    return;
  }
  // An answer after its time was given up on is no news.
  if (!waiting) return;
  switch (event.body) {
    case SignInAnswered::Body::answer: return answered(event.answer);
    case SignInAnswered::Body::notAnAnswer:
      return unreachable(Error::make("the answer to the sign-in was not the gateway's"));
    case SignInAnswered::Body::unreadable:
      // The page shows what it made of the answer a moment later.
      return enter(State::readingPage, std::min(actions_.now() + kLookInterval, answerLimit()));
  }
}

void SignInWatch::on(const SignInFailed& event) {
  if (shown_.page == Page::portalWithChallenge) shown_.page = Page::portal;
  if (event.own && (state_ == State::awaitingAnswer || state_ == State::readingPage)) {
    unreachable(Error::make("the sign-in request failed"));
  }
}

void SignInWatch::on(const KeepAliveAnswered& event) {
  switch (keepAliveStatus(event.ack)) {
    case KeepAliveStatus::sessionEnded:
      // The gateway ended the session; a user who signed out ended it already.
      if (inSession()) sessionDropped();
      return;
    case KeepAliveStatus::keepAlivesOff:
      if (inSession()) {
        sayOnce(Trouble::keepAlivesOff,
                "the gateway turned keep-alives off; a dropped session shows only when the sign-in form does");
      }
      return;
    case KeepAliveStatus::acknowledged:
    case KeepAliveStatus::unknown: return;
  }
}

void SignInWatch::on(const SignedOutInPage&) {
  if (!inSession() && state_ != State::signedOut) return;
  actions_.say(
      "signed out in the browser window; the program signs in again only once you have signed in there yourself, or "
      "when it starts again");
  enter(State::signedOut);
}

void SignInWatch::on(const Navigated& event) {
  if (!event.portal) return noteAway();
  // What the browser that ended still told: the new one opens its own tab.
  if (state_ == State::startingBrowser) return;
  const bool shownBefore = shown_.page == Page::portal;
  shown_.page = Page::portal;
  switch (state_) {
    // A new portal page is a signed-out one.
    case State::signedIn:
    case State::formShown:
    case State::challenged: return sessionDropped();
    case State::awaitingNetwork:
    case State::openingPage:
      // The browser loaded the page itself: it reloads its error page once
      // the network is back.
      if (!shownBefore) enter(State::openingPage, actions_.now());
      return;
    // The portal's page is back (the user went there): signed in at once.
    case State::pageMoved: return enter(State::openingPage, actions_.now());
    case State::startingBrowser:
    case State::awaitingAnswer:
    case State::readingPage:
    case State::awaitingCredentials:
    case State::signedOut:
    case State::awaitingBudget:
    case State::ended: return;
  }
}

void SignInWatch::on(const PageChanged&) {
  if (state_ == State::signedIn && !due_)
    enter(State::signedIn, std::max(actions_.now(), lastFormLook_ + formLookInterval_));
}

void SignInWatch::on(const PageCrashed&) {
  switch (state_) {
    // The page is opened anyway.
    case State::startingBrowser:
    case State::awaitingNetwork:
    case State::openingPage: shown_.page = Page::notLoaded; return;
    case State::awaitingAnswer:
    case State::readingPage:
    case State::signedIn:
    case State::formShown:
    case State::awaitingCredentials:
    case State::challenged:
    case State::signedOut:
    case State::awaitingBudget:
    case State::pageMoved: return reopenPage("the portal's page crashed; opening it again");
    case State::ended: return;
  }
}

void SignInWatch::on(const TabClosed&) {
  actions_.say("the portal's tab was closed");
  enter(State::ended);
}

void SignInWatch::on(const BrowserEnded& event) {
  if (event.closedByUser) {
    actions_.say("browser closed");
    return enter(State::ended);
  }
  actions_.say("the browser ended unexpectedly; starting it again");
  shown_.page = Page::notLoaded;
  // A browser that keeps crashing is started less and less often.
  enter(State::startingBrowser, actions_.now() + browserBackOff_.next());
}

void SignInWatch::on(const NetworkChanged&) {
  if (state_ != State::awaitingNetwork) return;
  quickLooksLeft_ = kLooksAfterNetworkChange;
  enter(State::awaitingNetwork, actions_.now(), reason_);
}

void SignInWatch::on(const StopAsked&) {
  actions_.say(
      "asked to stop by another run of portal-login (--stop, --uninstall or a new setup); closing the browser window");
  actions_.closeBrowser();
  enter(State::ended);
}

void SignInWatch::answered(const GatewayAnswer& answer) {
  const SignInStatus status = signInStatus(answer);
  if (status == SignInStatus::unknown) {
    return unreachable(Error::make("the gateway's answer to the sign-in could not be read"));
  }
  const WatchTime now = actions_.now();
  budget_.answered(budget_.lastSubmission().value_or(now));
  networkBackOff_.reset();
  quickLooksLeft_ = 0;
  troubleOver(Trouble::unreachable);
  troubleOver(Trouble::pageMoved);
  switch (status) {
    case SignInStatus::signedIn:
      actions_.say("signed in");
      refusalBackOff_.reset();
      browserBackOff_.reset();
      troubleOver(Trouble::budget);
      enter(State::signedIn);
      break;
    case SignInStatus::challenged:
      actions_.say("the portal asks for more in the browser window: " + answer.message);
      enter(State::challenged, std::nullopt, answer.message);
      break;
    case SignInStatus::refused:
      if (meansWrongCredentials(answer.message)) {
        actions_.say("sign-in refused: " + answer.message);
        refused_ = Refusal{config_, answer.message, now};
        enter(State::awaitingCredentials, now + source_.lookInterval);
      } else {
        // A refusal that may pass (a session still open elsewhere, a limit
        // reached): tried again after a long pause, within the budget.
        const WatchTime at = std::max(now + refusalBackOff_.next(), budget_.nextAllowed(now));
        actions_.say("sign-in refused: " + answer.message + "; trying again at " + actions_.clockText(at));
        enter(State::awaitingBudget, at, answer.message);
      }
      break;
    case SignInStatus::unknown: break;
  }
  noteOutcome();
}

void SignInWatch::restartBrowser() {
  if (Error err = actions_.startBrowser()) {
    sayOnce(Trouble::unreachable, "cannot start the browser: " + err.text() + "; trying again");
    return enter(State::startingBrowser, actions_.now() + networkBackOff_.next(), err.text());
  }
  signIn();
}

void SignInWatch::signIn() {
  if (!readCredentials()) return;
  signInWith();
}

void SignInWatch::signInWith() {
  // Only the portal's page as it stands takes a sign-in in place: one that
  // keeps a challenge's state is loaded afresh, since once the gateway ended
  // that session unloading it signs nobody out.
  if (shown_.page != Page::portal) {
    if (state_ == State::awaitingNetwork && !actions_.portalAnswers()) {
      return enter(State::awaitingNetwork, actions_.now() + pause(), reason_);
    }
    if (Error err = actions_.openPage()) return failed(err);
    shown_.page = Page::portal;
  }
  const WatchTime now = actions_.now();
  if (credentialsRefused()) return enter(State::awaitingCredentials, now + source_.lookInterval);
  const WatchTime allowed = budget_.nextAllowed(now);
  if (allowed > now) {
    if (budget_.exhausted(now)) {
      std::string line = std::to_string(SubmissionBudget::kPerHour);
      line += " sign-ins within an hour; the next one waits until ";
      line += actions_.clockText(allowed);
      sayOnce(Trouble::budget, line);
    }
    return enter(State::awaitingBudget, allowed);
  }
  if (Error err = actions_.submitInPlace(config_)) return failed(err);
  submitted();
}

void SignInWatch::submitted() {
  budget_.submitted(actions_.now());
  // The credentials went into the portal's page.
  shown_.page = Page::portal;
  enter(State::awaitingAnswer, answerLimit());
}

void SignInWatch::failed(const Error& err) {
  shown_.page = Page::notLoaded;
  // The browser or its tab went under the action: what ended is told next.
  if (err.isCanceled()) return enter(State::openingPage, actions_.now() + kLookInterval);
  if (isPageMoved(err)) return pageMoved(err);
  unreachable(err);
}

void SignInWatch::pageMoved(const Error& err) {
  // Said once for as long as it keeps moving; the tab is then treated as one
  // that shows something else.
  sayOnce(Trouble::pageMoved, err.text());
  enter(State::pageMoved, actions_.now() + kAwayLimit, err.text());
  noteOutcome();
}

void SignInWatch::unreachable(const Error& err) {
  sayOnce(Trouble::unreachable, "portal unreachable: " + err.text() + "; trying again");
  shown_.page = Page::notLoaded;
  enter(State::awaitingNetwork, actions_.now() + pause(), err.text());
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
  // The news came from the portal's page itself: its keep-alive, its form or
  // a new document of it.
  if (shown_.page == Page::notLoaded) shown_.page = Page::portal;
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
    std::string line = source_.troublePrefix + read.error().text();
    if (pause > source_.lookInterval) {
      line += "; trying again at ";
      line += actions_.clockText(at);
    }
    sayOnce(Trouble::credentials, line, read.error().text());
    enter(State::awaitingCredentials, at);
    return false;
  }
  troubleOver(Trouble::credentials);
  credentialTroubleBackOff_.reset();
  config_ = read.value();
  return true;
}

bool SignInWatch::credentialsRefused() const { return refused_ && sameCredentials(refused_->credentials, config_); }

void SignInWatch::reopenPage(std::string_view line) {
  actions_.say(line);
  shown_.page = Page::notLoaded;
  if (state_ == State::signedOut) {
    // The user's page comes back, but nothing is submitted for them.
    if (!actions_.openPage()) shown_.page = Page::portal;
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
    if (state_ == State::formShown) return sessionDropped();
    return enter(State::formShown, lastFormLook_ + kLookInterval);
  }
  formLookInterval_ = std::min(formLookInterval_ * 2, kLongestLookInterval);
  enter(State::signedIn);
}

void SignInWatch::lookAtPageState() {
  const std::optional<PageState> page = actions_.pageState();
  const std::optional<Result<GatewayAnswer>> shown = page ? answerShown(*page) : std::nullopt;
  // Nothing to tell: the answer's own time decides.
  if (!shown) return enter(State::awaitingAnswer, answerLimit());
  if (!shown->ok()) return unreachable(shown->error());
  answered(shown->value());
}

void SignInWatch::noteAway() {
  switch (state_) {
    // A sign-in under way has limits of its own; a moved page has its time.
    case State::startingBrowser:
    case State::awaitingNetwork:
    case State::openingPage:
    case State::awaitingAnswer:
    case State::readingPage:
    case State::pageMoved:
    case State::ended: return;
    case State::signedIn:
    case State::formShown:
    case State::awaitingCredentials:
    case State::challenged:
    case State::signedOut:
    case State::awaitingBudget:
      if (shown_.page != Page::elsewhere) shown_ = {Page::elsewhere, actions_.now()};
      return;
  }
}

void SignInWatch::noteOutcome() {
  if (outcomes_++ == 0) actions_.firstOutcome();
}

WatchTime SignInWatch::answerLimit() const {
  return budget_.lastSubmission().value_or(WatchTime::min()) + kAnswerLimit;
}

bool SignInWatch::inSession() const {
  return state_ == State::signedIn || state_ == State::formShown || state_ == State::challenged;
}

void SignInWatch::sayOnce(Trouble trouble, std::string_view line, std::string_view cause) {
  std::optional<std::string>& said = troubleSaid_[static_cast<std::size_t>(trouble)];
  if (said && *said == cause) return;
  actions_.say(line);
  said = std::string(cause);
}

void SignInWatch::troubleOver(Trouble trouble) { troubleSaid_[static_cast<std::size_t>(trouble)].reset(); }

WatchStatus SignInWatch::derivedStatus(WatchTime now) const {
  using Activity = WatchStatus::Activity;
  WatchStatus status;
  const auto about = [&](Activity activity, std::optional<WatchTime> next = std::nullopt) {
    status.activity = activity;
    status.message = reason_;
    status.nextTry = next;
  };
  switch (state_) {
    case State::startingBrowser: about(Activity::startingBrowser, due_); break;
    case State::awaitingNetwork: about(Activity::awaitingNetwork); break;
    case State::openingPage:
    case State::awaitingAnswer:
    case State::readingPage: status.activity = Activity::signingIn; break;
    case State::signedIn:
    case State::formShown: status.activity = Activity::signedIn; break;
    case State::awaitingCredentials:
      if (const std::optional<std::string>& trouble = troubleSaid_[static_cast<std::size_t>(Trouble::credentials)]) {
        status = {.activity = Activity::credentialsUnusable, .message = *trouble, .nextTry = due_, .userName = {}};
      } else {
        status.activity = Activity::refused;
        // Since the refusal, however long the credentials waited before.
        if (refused_) {
          status.message = refused_->message;
          status.since = refused_->at;
        }
      }
      break;
    case State::challenged: about(Activity::challenged); break;
    case State::signedOut: status.activity = Activity::signedOut; break;
    case State::awaitingBudget:
      // A wait past what the budget asks is a refusal's back-off.
      if (due_ && *due_ > budget_.nextAllowed(now)) {
        about(Activity::refusedForNow, due_);
      } else if (budget_.exhausted(now)) {
        status.activity = Activity::budgetSpent;
        status.nextTry = due_;
      } else {
        status.activity = Activity::signingIn;
      }
      break;
    case State::pageMoved: about(Activity::pageMoved); break;
    case State::ended: status.activity = Activity::ended; break;
  }
  status.userName = config_.Username;
  return status;
}

void SignInWatch::publish() {
  const WatchTime now = actions_.now();
  WatchStatus status = derivedStatus(now);
  // The first status begins now, as does each new activity.
  const bool goesOn = status.activity == status_.activity && status_.since != WatchTime{};
  if (status.since == WatchTime{}) status.since = goesOn ? status_.since : now;
  if (status == status_) return;
  status_ = std::move(status);
  actions_.publish(status_);
}

}  // namespace portal
