#include "login/stay_signed_in.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "browser/input.h"
#include "browser/json.h"
#include "browser/navigation.h"
#include "browser/query.h"
#include "browser/session.h"
#include "core/logger.h"
#include "login/gateway_answer.h"
#include "login/portal_login.h"
#include "login/portal_observer.h"
#include "login/sign_in_schedule.h"

namespace portal {

namespace json = boost::json;
using std::chrono::seconds;
using std::chrono::steady_clock;

namespace {

// How long a sign-in may take from opening the page to the click, and how
// long the gateway may take to answer it; past either the portal counts as
// unreachable.
constexpr seconds kSignInLimit{60};
constexpr seconds kAnswerLimit{30};
// How long a look at the page (an answer's body, the form) may take: a tab
// closed under a command leaves it unanswered.
constexpr seconds kLookLimit{30};
// How long the tab may show something other than the portal's page before
// the page is opened again.
constexpr seconds kAwayLimit{60};
// The least pause between two looks at the page or at config.json. A page
// that keeps changing without showing its form is looked at less and less
// often, up to once a minute, so a ticking clock on it costs next to nothing.
constexpr seconds kLookInterval{1};
constexpr seconds kLongestLookInterval{60};
// The longest sleep with nothing due; only bounds the wait's arithmetic.
constexpr std::chrono::hours kIdle{1};

// Reads the state the page shows when the gateway's answer itself cannot
// be read: the form's class and its status line.
constexpr const char* kPageStateScript =
    "(() => { const c = document.getElementById('credentials'); const s = document.getElementById('statusmessage'); "
    "return { form: c ? c.className : '', message: s ? s.textContent : '' }; })()";

bool sameCredentials(const Config& a, const Config& b) { return a.Username == b.Username && a.Password == b.Password; }

std::string clockTime(steady_clock::time_point at) {
  const auto wall = std::chrono::system_clock::now() +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(at - steady_clock::now());
  return localTimeText(std::chrono::system_clock::to_time_t(wall), "%H:%M:%S");
}

class Watch {
 public:
  Watch(Context session, const StaySignedInOptions& options)
      : session_(std::move(session)), options_(options), observer_(options.portalUrl) {}

  Error run(const Config& config) {
    config_ = config;
    // The browser starts and its tab is attached as in the one-shot run;
    // the observer listens before anything is sent to the page.
    if (Error err = runSteps(session_, {[this](const Context& run) {
                               observer_.attach(session_, run);
                               return Error();
                             }})) {
      return err;
    }
    openAndSignIn();
    while (!ended_) {
      PortalObserver::Wake wake = observer_.wait(nextDue());
      if (wake.sessionEnded) {
        options_.say("browser closed");
        return Error();
      }
      for (const PageNews& news : wake.news) {
        if (!ended_) take(news);
      }
      if (wake.pageChanged) lookAtFieldPending_ = true;
      if (!ended_) actOnDue(steady_clock::now());
    }
    return Error();
  }

 private:
  enum class State {
    // The page is to be opened (again) and signed in at `due_`.
    opening,
    // A submission went out; the gateway's answer is due by `due_`.
    awaitingAnswer,
    signedIn,
    // The gateway refused `refused_`; config.json is looked at from `due_` on.
    refused,
    // The gateway asked for more, which only the user can give.
    challenged,
    // The session is gone; the form is filled in again in place at `due_`.
    resubmitting,
    // config.json cannot be used; it is looked at again from `due_` on.
    configUnusable,
  };

  steady_clock::time_point nextDue() const {
    const auto now = steady_clock::now();
    steady_clock::time_point next = now + kIdle;
    if (state_ != State::signedIn && state_ != State::challenged) next = std::min(next, due_);
    if (awaySince_) next = std::min(next, *awaySince_ + kAwayLimit);
    if (lookAtFieldPending_ && state_ == State::signedIn) next = std::min(next, lastFieldLook_ + fieldLookInterval_);
    if (readPageStateAt_) next = std::min(next, *readPageStateAt_);
    return next;
  }

  void actOnDue(steady_clock::time_point now) {
    if (awaySince_ && now >= *awaySince_ + kAwayLimit) {
      awaySince_.reset();
      options_.say("the portal's page is not showing; opening it again");
      state_ = State::opening;
      due_ = now;
    }
    if (readPageStateAt_ && now >= *readPageStateAt_) {
      readPageStateAt_.reset();
      if (state_ == State::awaitingAnswer) readPageState();
    }
    if (lookAtFieldPending_ && state_ == State::signedIn && now >= lastFieldLook_ + fieldLookInterval_) {
      lookAtFieldPending_ = false;
      lastFieldLook_ = now;
      lookAtField();
    }
    if (ended_ || now < due_) return;
    switch (state_) {
      case State::opening: openAndSignIn(); break;
      case State::awaitingAnswer: unreachable(Error::make("no answer to the sign-in within 30 s")); break;
      case State::resubmitting: submitInPlace(); break;
      case State::refused:
      case State::configUnusable: lookAtConfig(); break;
      case State::signedIn:
      case State::challenged: break;
    }
  }

  // Runs `steps` as one step against the tab, stopped after `limit` or
  // when the tab is closed.
  Error runLimited(std::vector<BrowserStep> steps, seconds limit) {
    auto [limited, stop] = Context::withTimeout(observer_.tabContext(), limit);
    Error err = runSteps(limited, {stepList(std::move(steps))});
    stop();
    if (err && session_.done()) ended_ = true;
    return err;
  }

  Error signInSteps(std::vector<BrowserStep> steps) {
    Error err = runLimited(std::move(steps), kSignInLimit);
    if (err.text() == Error::deadlineExceeded().text()) {
      return Error::make("the sign-in form did not show within " + std::to_string(kSignInLimit.count()) + " s");
    }
    return err;
  }

  // Holds a submission back while the budget or the spacing says so; says
  // once when the budget is what holds it.
  bool submissionAllowed(steady_clock::time_point now) {
    const auto allowed = budget_.nextAllowed(now);
    if (allowed <= now) return true;
    if (budget_.exhausted(now) && !budgetSaid_) {
      options_.say(std::to_string(SubmissionBudget::kPerHour) + " sign-ins within an hour; the next one waits until " +
                   clockTime(allowed));
      budgetSaid_ = true;
    }
    due_ = allowed;
    return false;
  }

  // Reads config.json for the next submission; false (and a line, once per
  // kind of trouble) when it cannot be used.
  bool rereadConfig() {
    Result<Config> read = options_.readConfig();
    if (!read.ok()) {
      if (read.error().text() != configTroubleSaid_) {
        options_.say("cannot use config.json: " + read.error().text());
        configTroubleSaid_ = read.error().text();
      }
      state_ = State::configUnusable;
      due_ = steady_clock::now() + kLookInterval;
      return false;
    }
    configTroubleSaid_.clear();
    config_ = read.value();
    return true;
  }

  bool credentialsRefused() const { return refused_ && sameCredentials(*refused_, config_); }

  void openAndSignIn() {
    std::vector<BrowserStep> steps;
    if (firstAttempt_) {
      // The first sign-in is the one-shot run's login script, unchanged.
      firstAttempt_ = false;
      steps = submit(options_.portalUrl, config_);
    } else {
      if (!rereadConfig()) return;
      steps = {openPage(options_.portalUrl), stepList({awaitVisible(kUsernameField), awaitPresented()})};
      if (credentialsRefused()) {
        // The page is shown again, but refused credentials are not sent again.
        if (Error err = signInSteps(std::move(steps))) return unreachable(err);
        pageNeedsOpening_ = false;
        state_ = State::refused;
        due_ = steady_clock::now() + kLookInterval;
        return;
      }
      if (!submissionAllowed(steady_clock::now())) return;
      for (BrowserStep& step : fillInSteps()) steps.push_back(std::move(step));
    }
    if (Error err = signInSteps(std::move(steps))) return unreachable(err);
    pageNeedsOpening_ = false;
    submitted();
  }

  // Empties both fields, since the page keeps what they held, then types and clicks.
  std::vector<BrowserStep> fillInSteps() const {
    return {emptyField(kUsernameField), emptyField(kPasswordField), typeInto(kUsernameField, config_.Username),
            typeInto(kPasswordField, config_.Password), clickOn(kSubmitLink)};
  }

  void submitInPlace() {
    if (!submissionAllowed(steady_clock::now())) return;
    if (!rereadConfig()) return;
    if (credentialsRefused()) {
      state_ = State::refused;
      due_ = steady_clock::now() + kLookInterval;
      return;
    }
    if (Error err = signInSteps(fillInSteps())) return unreachable(err);
    submitted();
  }

  void submitted() {
    const auto now = steady_clock::now();
    budget_.record(now);
    state_ = State::awaitingAnswer;
    due_ = now + kAnswerLimit;
  }

  void unreachable(const Error& err) {
    if (ended_) return;
    if (!unreachableSaid_) {
      options_.say("portal unreachable: " + err.text() + "; trying again");
      unreachableSaid_ = true;
    }
    state_ = State::opening;
    pageNeedsOpening_ = true;
    awaySince_.reset();
    due_ = steady_clock::now() + backOff_.next();
    firstOutcome();
  }

  void take(const PageNews& news) {
    switch (news.kind) {
      case PageNews::Kind::signInAnswered: {
        Result<GatewayAnswer> answer = readAnswer(news.requestId);
        if (answer.ok()) return answered(answer.value());
        // The page shows what it made of the answer a moment later.
        if (state_ == State::awaitingAnswer) readPageStateAt_ = steady_clock::now() + kLookInterval;
        return;
      }
      case PageNews::Kind::signInFailed:
        if (state_ == State::awaitingAnswer || state_ == State::challenged) {
          unreachable(Error::make("the sign-in request failed"));
        }
        return;
      case PageNews::Kind::keepAliveAnswered: {
        Result<GatewayAnswer> answer = readAnswer(news.requestId);
        const bool dropped = answer.ok() && (answer.value().ack == "nack" || answer.value().ack == "login_again");
        if (dropped && state_ == State::signedIn) return sessionDropped();
        // Whatever the page made of it shows in a moment.
        lookAtFieldPending_ = true;
        return;
      }
      case PageNews::Kind::navigated:
        if (!news.showsPortal) return noteAway();
        awaySince_.reset();
        // A new portal page is a signed-out one.
        if (state_ == State::signedIn || state_ == State::challenged) sessionDropped();
        return;
      case PageNews::Kind::crashed: return noteAway();
      case PageNews::Kind::tabClosed:
        options_.say("the portal's tab was closed");
        ended_ = true;
        return;
    }
  }

  // The tab shows something else than the portal's page. While a sign-in is
  // under way, its own limits decide; otherwise the page is opened again
  // after a while.
  void noteAway() {
    if (state_ == State::opening || state_ == State::awaitingAnswer) return;
    if (!awaySince_) awaySince_ = steady_clock::now();
  }

  Result<GatewayAnswer> readAnswer(const std::string& requestId) {
    json::value reply;
    Error err =
        runLimited({[&](const Context& run) {
                     return sendCommand(run, "Network.getResponseBody", json::object{{"requestId", requestId}}, &reply);
                   }},
                   kLookLimit);
    if (err) return err;
    std::string body;
    bool base64 = false;
    if (Error unreadable = readJson(reply, "Network.getResponseBody", [&](JsonReader& r) {
          r.text("body", body);
          if (const json::value* flag = r.find("base64Encoded")) r.read("base64Encoded", *flag, base64);
        })) {
      return unreadable;
    }
    if (base64) {
      Result<std::string> decoded = decodeBase64(body);
      if (!decoded.ok()) return decoded.error();
      body = std::move(decoded.value());
    }
    return readGatewayAnswer(body);
  }

  void readPageState() {
    json::value reply;
    Error err = runLimited({[&](const Context& run) {
                             return sendCommand(run, "Runtime.evaluate",
                                                json::object{{"expression", kPageStateScript}, {"returnByValue", true}},
                                                &reply);
                           }},
                           kLookLimit);
    std::string form;
    std::string message;
    if (!err) {
      err = readJson(reply, "Runtime.evaluate", [&](JsonReader& r) {
        JsonReader value = r.member("result").member("value");
        value.text("form", form);
        value.text("message", message);
      });
    }
    if (err) return;  // the answer's own deadline decides
    if (form.find("loggedout") != std::string::npos) return answered(GatewayAnswer{"LOGIN", message, ""});
    if (form.find("loggedin") != std::string::npos) answered(GatewayAnswer{"LIVE", "", ""});
  }

  void answered(const GatewayAnswer& answer) {
    if (answer.status != "LIVE" && answer.status != "LOGIN" && answer.status != "CHALLENGE") {
      if (state_ == State::awaitingAnswer) unreachable(Error::make("the gateway's answer could not be read"));
      return;
    }
    backOff_.reset();
    unreachableSaid_ = false;
    readPageStateAt_.reset();
    if (answer.status == "LIVE") {
      if (state_ != State::signedIn) options_.say("signed in");
      state_ = State::signedIn;
      fieldLookInterval_ = kLookInterval;
      refused_.reset();
      budgetSaid_ = false;
    } else if (answer.status == "LOGIN") {
      options_.say("sign-in refused: " + answer.message);
      state_ = State::refused;
      refused_ = config_;
      due_ = steady_clock::now() + kLookInterval;
    } else {
      options_.say("the portal asks for more in the browser window: " + answer.message);
      state_ = State::challenged;
    }
    firstOutcome();
  }

  void sessionDropped() {
    options_.say("session dropped; signing in again");
    state_ = State::resubmitting;
    due_ = steady_clock::now();
  }

  // While signed in, a form that shows again means the session is gone.
  void lookAtField() {
    bool shown = false;
    Error err = runLimited({[&](const Context& run) {
                             Result<bool> look = isShown(run, kUsernameField);
                             if (!look.ok()) return look.error();
                             shown = look.value();
                             return Error();
                           }},
                           kLookLimit);
    if (!err && shown && state_ == State::signedIn) return sessionDropped();
    fieldLookInterval_ = std::min(fieldLookInterval_ * 2, kLongestLookInterval);
  }

  void lookAtConfig() {
    if (!rereadConfig()) return;
    if (credentialsRefused()) {
      state_ = State::refused;
      due_ = steady_clock::now() + kLookInterval;
      return;
    }
    // A page that never loaded is opened first; one that shows its form is
    // filled in where it is.
    state_ = pageNeedsOpening_ ? State::opening : State::resubmitting;
    due_ = steady_clock::now();
  }

  void firstOutcome() {
    if (firstOutcomeSeen_) return;
    firstOutcomeSeen_ = true;
    if (options_.afterFirstOutcome) options_.afterFirstOutcome();
  }

  Context session_;
  const StaySignedInOptions& options_;
  PortalObserver observer_;

  Config config_;
  std::optional<Config> refused_;
  State state_ = State::opening;
  steady_clock::time_point due_ = steady_clock::now();
  bool ended_ = false;
  bool firstAttempt_ = true;
  bool firstOutcomeSeen_ = false;

  BackOff backOff_;
  SubmissionBudget budget_;
  bool unreachableSaid_ = false;
  bool budgetSaid_ = false;
  std::string configTroubleSaid_;

  bool pageNeedsOpening_ = true;
  std::optional<steady_clock::time_point> awaySince_;
  bool lookAtFieldPending_ = false;
  steady_clock::time_point lastFieldLook_{};
  seconds fieldLookInterval_ = kLookInterval;
  std::optional<steady_clock::time_point> readPageStateAt_;
};

}  // namespace

Error staySignedIn(const Context& session, const Config& config, const StaySignedInOptions& options) {
  Watch watch(session, options);
  return watch.run(config);
}

}  // namespace portal
