#include "watch/sign_in_watch.h"

#include <algorithm>
#include <functional>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace portal {
namespace {

using namespace watch_event;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using State = SignInWatch::State;

// Actions that only record what the watcher asked for, each as a short line
// ("say <line>" for its lines), with results a test sets; a clock that moves
// only when the test moves it.
struct RecordingActions final : WatchActions {
  const WatchTime start{hours(100)};
  WatchTime clock = start;
  std::vector<std::string> calls;
  Result<Config> config = Config{"jane", "pw1"};
  bool portalUp = true;
  Error openError;
  Error submitError;
  std::optional<bool> form = false;
  std::optional<PageState> page;

  WatchTime now() override { return clock; }
  // Seconds since the start, so that lines are the same on every run.
  std::string clockText(WatchTime at) override {
    std::string text = "+";
    text += std::to_string(std::chrono::duration_cast<seconds>(at - start).count());
    return text + "s";
  }
  void say(std::string_view line) override { calls.push_back("say " + std::string(line)); }
  int reads = 0;
  Result<Config> readConfig() override {
    ++reads;
    return config;
  }
  bool portalAnswers() override {
    calls.emplace_back("probe");
    return portalUp;
  }
  Error browserError;
  Error startBrowser() override {
    calls.emplace_back("start browser");
    return browserError;
  }
  Error signInFirst(const Config& with) override {
    calls.push_back("first sign-in " + with.Password);
    return submitError;
  }
  Error openPage() override {
    calls.emplace_back("open page");
    return openError;
  }
  Error submitInPlace(const Config& with) override {
    calls.push_back("submit " + with.Password);
    return submitError;
  }
  std::optional<bool> formShown() override {
    calls.emplace_back("look at form");
    return form;
  }
  std::optional<PageState> pageState() override {
    calls.emplace_back("read page state");
    return page;
  }
  void firstOutcome() override { calls.emplace_back("first outcome"); }
  void closeBrowser() override { calls.emplace_back("close browser"); }
  std::vector<WatchStatus> published;
  void publish(const WatchStatus& status) override { published.push_back(status); }
};

// One step of a case: an event, a pause (the watcher gets every tick it asks
// for in it), or a change to what the actions answer from now on.
struct Step {
  using Change = std::function<void(RecordingActions&)>;
  std::variant<WatchEvent, seconds, Change> what;
  // Implicit, so that a case lists its steps as they are.
  template <class Event>
  requires std::is_constructible_v<WatchEvent, Event> Step(Event event)
      : what(WatchEvent(std::move(event))) {}  // NOLINT(google-explicit-constructor)
  Step(seconds pause) : what(pause) {}         // NOLINT(google-explicit-constructor)
  template <class F>
  requires std::is_invocable_v<F, RecordingActions&> Step(F change)
      : what(Change(std::move(change))) {}  // NOLINT(google-explicit-constructor)
};

SignInAnswered own(const char* status, const char* message = "") {
  return SignInAnswered{.own = true, .answer = {.status = status, .message = message}};
}
SignInAnswered users(const char* status) { return SignInAnswered{.own = false, .answer = {.status = status}}; }
KeepAliveAnswered keepAlive(const char* ack) { return KeepAliveAnswered{ack}; }
std::function<void(RecordingActions&)> configHolds(const char* password) {
  return [password](RecordingActions& a) { a.config = Config{"jane", password}; };
}
std::function<void(RecordingActions&)> portalUp(bool up) {
  return [up](RecordingActions& a) {
    a.portalUp = up;
    a.openError = up ? Error() : Error::make("page load error net::ERR_ADDRESS_UNREACHABLE");
  };
}

// The page moves elsewhere at the next submission (the guard's error), or
// stays the portal's.
std::function<void(RecordingActions&)> pageMovesAway(bool away) {
  return [away](RecordingActions& a) {
    a.submitError = away ? Error::make("the portal's page moved to http://10.9.9.9/; not signing in there") : Error();
  };
}

constexpr const char* kWrong = "Login failed. Invalid user name/password. Please contact the administrator.";
constexpr const char* kLimit = "Login failed. You have reached the maximum login limit.";
constexpr const char* kUserSignedOut =
    "say signed out in the browser window; the program signs in again only once you have signed in there yourself, or "
    "when it starts again";

struct Case {
  const char* name;
  std::vector<Step> steps;
  // What the watcher did after its first sign-in was answered "LIVE" (or
  // after the first step, for cases whose first step answers it otherwise).
  std::vector<std::string> calls;
  State state;
};

// A watcher driven through its seam by a test's steps.
class WatchDriver {
 protected:
  explicit WatchDriver(CredentialSource source = {}) : watch_(actions_, std::move(source)) {}

  // Moves the clock by `pause`, ticking at each time the watcher asked for.
  void pass(seconds pause) {
    const WatchTime until = actions_.clock + pause;
    while (!watch_.ended() && watch_.nextWake() <= until) {
      actions_.clock = std::max(actions_.clock, watch_.nextWake());
      watch_.handle(Tick{});
    }
    actions_.clock = until;
  }

  void run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      if (const auto* event = std::get_if<WatchEvent>(&step.what)) {
        watch_.handle(*event);
        watch_.handle(Tick{});
      } else if (const auto* pause = std::get_if<seconds>(&step.what)) {
        pass(*pause);
      } else {
        std::get<Step::Change>(step.what)(actions_);
      }
    }
  }

  // The first sign-in finds no network, and the portal stays unreachable.
  void startWithTheNetworkDown() {
    actions_.submitError = Error::make("page load error net::ERR_INTERNET_DISCONNECTED");
    watch_.start(actions_.config.value());
    actions_.submitError = Error();
    portalUp(false)(actions_);
  }

  RecordingActions actions_;
  SignInWatch watch_;
};

class SignInWatchTest : public ::testing::TestWithParam<Case>, protected WatchDriver {};

TEST_P(SignInWatchTest, DecidesEachEventInEachState) {
  const Case& c = GetParam();
  watch_.start(actions_.config.value());
  ASSERT_EQ(actions_.calls, std::vector<std::string>{"first sign-in pw1"});
  actions_.calls.clear();
  run(c.steps);
  EXPECT_EQ(actions_.calls, c.calls);
  EXPECT_EQ(watch_.state(), c.state);
}

const Case kCases[] = {
    {"SignedIn", {own("LIVE")}, {"say signed in", "first outcome"}, State::signedIn},
    {"TheGatewayDropsTheSessionAndItSignsInAgainInPlace",
     {own("LIVE"), seconds(10), keepAlive("nack"), own("LIVE"), seconds(10), keepAlive("login_again")},
     {"say signed in", "first outcome", "say session dropped; signing in again", "submit pw1", "say signed in",
      "say session dropped; signing in again", "submit pw1"},
     State::awaitingAnswer},
    {"AFormThatShowsAgainWhileSignedInIsADroppedSession",
     {own("LIVE"), PageChanged{}, seconds(2), [](RecordingActions& a) { a.form = true; }, PageChanged{}, seconds(3)},
     {"say signed in", "first outcome", "look at form", "look at form", "look at form",
      "say session dropped; signing in again", "submit pw1"},
     State::awaitingAnswer},
    {"AFormSeenOnceIsNoDroppedSessionWhenItHidesAgain",
     {own("LIVE"), [](RecordingActions& a) { a.form = true; }, PageChanged{},
      [](RecordingActions& a) { a.form = false; }, seconds(2)},
     {"say signed in", "first outcome", "look at form", "look at form"},
     State::signedIn},
    {"TheUsersOwnSignOutIsRespectedUntilTheUserSignsInAgain",
     {own("LIVE"), SignedOutInPage{}, keepAlive("nack"), PageChanged{}, seconds(3600), users("LIVE"),
      keepAlive("nack")},
     {"say signed in", "first outcome", kUserSignedOut, "say signed in", "say session dropped; signing in again",
      "submit pw1"},
     State::awaitingAnswer},
    {"TheFormShownByTheUsersSignOutIsNoDroppedSession",
     {own("LIVE"), [](RecordingActions& a) { a.form = true; }, PageChanged{}, SignedOutInPage{}, seconds(3600)},
     {"say signed in", "first outcome", "look at form", kUserSignedOut},
     State::signedOut},
    {"ABeaconOfAnUnloadedPageIsNoSignOutButTheNewPageIsASignedOutOne",
     {own("LIVE"), seconds(3), Navigated{.portal = true}},
     {"say signed in", "first outcome", "say session dropped; signing in again", "submit pw1"},
     State::awaitingAnswer},
    {"ASubmissionWaitsForThreeSecondsAfterThePreviousOne",
     {own("LIVE"), keepAlive("nack"), seconds(2)},
     {"say signed in", "first outcome", "say session dropped; signing in again"},
     State::awaitingBudget},
    {"WrongCredentialsWaitForConfigJsonToChange",
     {own("LOGIN", kWrong), seconds(3600), configHolds("pw2"), seconds(1)},
     {std::string("say sign-in refused: ") + kWrong, "first outcome", "submit pw2"},
     State::awaitingAnswer},
    {"OtherRefusalsAreTriedAgainAfterALongPauseThatDoubles",
     {own("LOGIN", kLimit), seconds(599), seconds(1), own("LOGIN", kLimit), seconds(1199), seconds(1)},
     {std::string("say sign-in refused: ") + kLimit + "; trying again at +600s", "first outcome", "submit pw1",
      std::string("say sign-in refused: ") + kLimit + "; trying again at +1800s", "submit pw1"},
     State::awaitingAnswer},
    {"AnUnknownRefusalIsNotTakenForWrongCredentials",
     {own("LOGIN", "Your data transfer has been exceeded, Please contact the administrator"), configHolds("pw2"),
      seconds(600)},
     {"say sign-in refused: Your data transfer has been exceeded, Please contact the administrator; trying again at "
      "+600s",
      "first outcome", "submit pw2"},
     State::awaitingAnswer},
    {"AChallengeIsTheUsersAndTheirWrongAnswerMarksNothingRefused",
     {own("CHALLENGE", "Enter the code."), seconds(60), users("LOGIN"), keepAlive("nack")},
     {"say the portal asks for more in the browser window: Enter the code.", "first outcome",
      "say session dropped; signing in again", "submit pw1"},
     State::awaitingAnswer},
    {"AChallengeWaitsForTheUserWhileTheSessionLasts",
     {own("CHALLENGE", "Enter the code."), PageChanged{}, keepAlive("ack"), seconds(3600)},
     {"say the portal asks for more in the browser window: Enter the code.", "first outcome"},
     State::challenged},
    {"AChallengeTheGatewayEndsIsFollowedByASignInInAFreshPage",
     {own("CHALLENGE", "Enter the code sent to you"), seconds(60), keepAlive("nack")},
     {"say the portal asks for more in the browser window: Enter the code sent to you", "first outcome",
      "say session dropped; signing in again", "open page", "submit pw1"},
     State::awaitingAnswer},
    {"AChallengeTheUserGotInThePageIsNotSentWithTheNextCredentials",
     {own("LOGIN", kWrong), users("CHALLENGE"), seconds(3), configHolds("pw2"), seconds(1)},
     {std::string("say sign-in refused: ") + kWrong, "first outcome", "open page", "submit pw2"},
     State::awaitingAnswer},
    {"APageThatMovedElsewhereGetsNothingTypedAndIsOpenedAgainAfterAMinute",
     {own("LIVE"), seconds(3), pageMovesAway(true), keepAlive("nack"), seconds(59), Navigated{.portal = false},
      seconds(1), pageMovesAway(false), seconds(60)},
     {"say signed in", "first outcome", "say session dropped; signing in again", "submit pw1",
      "say the portal's page moved to http://10.9.9.9/; not signing in there", "open page", "submit pw1", "open page",
      "submit pw1"},
     State::awaitingAnswer},
    {"APageThatMovedIsSignedInAtOnceWhenThePortalsPageIsBack",
     {own("LIVE"), seconds(3), pageMovesAway(true), keepAlive("nack"), pageMovesAway(false), seconds(10),
      Navigated{.portal = true}},
     {"say signed in", "first outcome", "say session dropped; signing in again", "submit pw1",
      "say the portal's page moved to http://10.9.9.9/; not signing in there", "submit pw1"},
     State::awaitingAnswer},
    {"RefusedCredentialsAreNotSentAgainAfterTheUserSignedInByHand",
     {own("LOGIN", kWrong), users("LIVE"), keepAlive("nack"), seconds(60)},
     {std::string("say sign-in refused: ") + kWrong, "first outcome", "say signed in",
      "say session dropped; config.json still holds the credentials the gateway refused, so the program waits until "
      "they change"},
     State::awaitingCredentials},
    {"AnAnswerThatIsNotTheGatewaysIsNoAnswer",
     {SignInAnswered{.own = true, .body = SignInAnswered::Body::notAnAnswer}, seconds(3), own("LIVE")},
     {"say portal unreachable: the answer to the sign-in was not the gateway's; trying again", "first outcome", "probe",
      "open page", "submit pw1", "say signed in"},
     State::signedIn},
    {"AnUnreadableBodyFallsBackToThePagesState",
     {[](RecordingActions& a) {
        a.page = PageState{"loggedout shake", kWrong};
      },
      SignInAnswered{.own = true, .body = SignInAnswered::Body::unreadable}, seconds(1)},
     {"read page state", std::string("say sign-in refused: ") + kWrong, "first outcome"},
     State::awaitingCredentials},
    {"AnUnreadableBodyWithNothingShownWaitsForTheAnswersTime",
     {SignInAnswered{.own = true, .body = SignInAnswered::Body::unreadable}, seconds(30)},
     {"read page state", "say portal unreachable: no answer to the sign-in within 30 s; trying again", "first outcome"},
     State::awaitingNetwork},
    {"ASignedOutPageWithNoMessageIsNoAnswer",
     {[](RecordingActions& a) {
        a.page = PageState{"loggedout", ""};
      },
      SignInAnswered{.own = true, .body = SignInAnswered::Body::unreadable}, seconds(1)},
     {"read page state", "say portal unreachable: the gateway did not answer the sign-in; trying again",
      "first outcome"},
     State::awaitingNetwork},
    {"TheUsersSignInRequestsNeitherAnswerNorFailTheWatchersOwn",
     {users("LOGIN"), SignInFailed{.own = false}, seconds(29), SignInFailed{.own = true}},
     {"say portal unreachable: the sign-in request failed; trying again", "first outcome"},
     State::awaitingNetwork},
    {"NoAnswerWithin30Seconds",
     {seconds(30)},
     {"say portal unreachable: no answer to the sign-in within 30 s; trying again", "first outcome"},
     State::awaitingNetwork},
    {"KeepAlivesTurnedOffAreSaidOnceAndTheFormIsStillWatched",
     {own("LIVE"), keepAlive("live_off"), keepAlive("live_off"), [](RecordingActions& a) { a.form = true; },
      PageChanged{}, seconds(3)},
     {"say signed in", "first outcome",
      "say the gateway turned keep-alives off; a dropped session shows only when the sign-in form does", "look at form",
      "look at form", "say session dropped; signing in again", "submit pw1"},
     State::awaitingAnswer},
    {"ATabAwayFromThePortalForAMinuteGetsThePageAgain",
     {own("LIVE"), Navigated{.portal = false}, seconds(59), seconds(1)},
     {"say signed in", "first outcome", "say the portal's page is not showing; opening it again", "open page",
      "submit pw1"},
     State::awaitingAnswer},
    {"AnUnexpectedEndIsFollowedByANewWindowSignedInWithinTheBudget",
     {own("LIVE"), seconds(3), BrowserEnded{.closedByUser = false}, seconds(1)},
     {"say signed in", "first outcome", "say the browser ended unexpectedly; starting it again", "start browser",
      "open page", "submit pw1"},
     State::awaitingAnswer},
    {"AWindowClosedByTheUserEndsTheWatch",
     {own("LIVE"), BrowserEnded{.closedByUser = true}, seconds(3600)},
     {"say signed in", "first outcome", "say browser closed"},
     State::ended},
    {"ACrashedPageIsOpenedAgain",
     {own("LIVE"), seconds(3), PageCrashed{}},
     {"say signed in", "first outcome", "say the portal's page crashed; opening it again", "open page", "submit pw1"},
     State::awaitingAnswer},
    {"AStopAskedClosesTheBrowserAndEndsTheWatch",
     {own("LIVE"), StopAsked{}, seconds(3600)},
     {"say signed in", "first outcome",
      "say asked to stop by another run of portal-login (--stop, --uninstall or a new setup); closing the browser "
      "window",
      "close browser"},
     State::ended},
    {"AClosedTabEndsTheWatch",
     {own("LIVE"), TabClosed{}, seconds(3600)},
     {"say signed in", "first outcome", "say the portal's tab was closed"},
     State::ended},
    {"AnUnusableConfigIsSaidOncePerTroubleAndLookedAtEverySecond",
     {own("LIVE"), [](RecordingActions& a) { a.config = Error::make("config.json is a link, not a file"); },
      keepAlive("nack"), seconds(5), configHolds("pw2"), seconds(1)},
     {"say signed in", "first outcome", "say cannot use config.json: config.json is a link, not a file", "submit pw2"},
     State::awaitingAnswer},
};

INSTANTIATE_TEST_SUITE_P(Cases, SignInWatchTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(SignInWatchTest, ALateNetworkIsLookedAtWithoutLoadingThePageAtMostEightSecondsApart) {
  startWithTheNetworkDown();
  pass(hours(1));
  // Within an hour the portal was looked at after 1, 2, 4, then every 8 s, and
  // its page never loaded.
  const auto looks = std::count(actions_.calls.begin(), actions_.calls.end(), "probe");
  EXPECT_GE(looks, 448);
  EXPECT_LE(looks, 453);
  EXPECT_EQ(std::count(actions_.calls.begin(), actions_.calls.end(), "open page"), 0);
  EXPECT_EQ(actions_.calls.front(), "first sign-in pw1");
  EXPECT_EQ(actions_.calls[1], "say portal unreachable: page load error net::ERR_INTERNET_DISCONNECTED; trying again");
  // What it does was published once: each look is no news.
  EXPECT_EQ(actions_.published.size(), 1U);
}

TEST_F(SignInWatchTest, ANetworkChangeIsFollowedByALookAtOnceAndEverySecondForAWhile) {
  startWithTheNetworkDown();
  pass(seconds(100));
  actions_.calls.clear();
  watch_.handle(NetworkChanged{});
  watch_.handle(Tick{});
  pass(seconds(2));
  portalUp(true)(actions_);
  pass(seconds(1));
  EXPECT_EQ(actions_.calls, (std::vector<std::string>{"probe", "probe", "probe", "probe", "open page", "submit pw1"}));
}

TEST_F(SignInWatchTest, AnErrorPageReloadedByItselfIsSignedInAtOnce) {
  startWithTheNetworkDown();
  pass(seconds(100));
  actions_.calls.clear();
  watch_.handle(Navigated{.portal = true});
  watch_.handle(Tick{});
  EXPECT_EQ(actions_.calls, (std::vector<std::string>{"submit pw1"}));
}

TEST_F(SignInWatchTest, OnlyAnsweredSignInsCountTowardsSixAnHour) {
  watch_.start(actions_.config.value());
  // Eighteen requests that got no answer: each waits for the network's
  // pause, none for the budget.
  for (int i = 0; i < 18; ++i) {
    watch_.handle(SignInFailed{.own = true});
    while (watch_.state() != State::awaitingAnswer) pass(seconds(1));
  }
  watch_.handle(own("LIVE"));
  EXPECT_EQ(watch_.state(), State::signedIn);
  EXPECT_LT(actions_.clock - actions_.start, minutes(3));
  for (const std::string& call : actions_.calls) EXPECT_EQ(call.find("within an hour"), std::string::npos) << call;
  // Six answered sign-ins in the hour: the seventh waits, across the
  // machine's sleep as well, until an hour after the first.
  actions_.calls.clear();
  const WatchTime firstAnswered = actions_.clock;
  for (int i = 0; i < 5; ++i) {
    pass(seconds(60));
    watch_.handle(keepAlive("nack"));
    watch_.handle(own("LIVE"));
  }
  pass(seconds(60));
  watch_.handle(keepAlive("nack"));
  EXPECT_EQ(watch_.state(), State::awaitingBudget);
  EXPECT_EQ(actions_.calls.back(),
            "say 6 sign-ins within an hour; the next one waits until " + actions_.clockText(firstAnswered + hours(1)));
  actions_.calls.clear();
  pass(std::chrono::duration_cast<seconds>(firstAnswered + hours(1) - actions_.clock));
  EXPECT_EQ(actions_.calls, std::vector<std::string>{"submit pw1"});
}

// What --status says in each state the watcher gets into, driven through
// its seam: the status it published last, as a line. The clock starts at
// 08:00.
struct StatusCase {
  const char* name;
  std::vector<Step> steps;
  std::string line;
  bool stored = false;
};

// gtest names a failing case by its name.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kPortal = "http://10.0.0.1:8090/httpclient.html";
constexpr const char* kKeyringLocked = "the keyring is locked; unlock it and try again";

CredentialSource sourceOf(const StatusCase& c) {
  if (!c.stored) return {};
  return {.name = "the credential store",
          .troublePrefix = "",
          .lookInterval = seconds(5),
          .firstTroublePause = seconds(30),
          .longestTroublePause = minutes(10)};
}

class SignInWatchStatusTest : public ::testing::TestWithParam<StatusCase>, protected WatchDriver {
 protected:
  SignInWatchStatusTest() : WatchDriver(sourceOf(GetParam())) {}

  std::string timeOfDay(WatchTime at) const {
    const auto minute =
        std::chrono::duration_cast<minutes>(at - actions_.start).count() + std::chrono::minutes::rep{8} * 60;
    std::string text = minute / 60 < 10 ? "0" : "";
    text += std::to_string(minute / 60);
    text += minute % 60 < 10 ? ":0" : ":";
    return text += std::to_string(minute % 60);
  }
};

TEST_P(SignInWatchStatusTest, SaysWhatTheWatcherIsDoingInOneLine) {
  const StatusCase& c = GetParam();
  watch_.start(actions_.config.value());
  run(c.steps);
  ASSERT_FALSE(actions_.published.empty());
  EXPECT_EQ(actions_.published.back(), watch_.status());
  EXPECT_EQ(statusLine(watch_.status(), {.url = kPortal, .storedCredentials = c.stored},
                       [this](WatchTime at) { return timeOfDay(at); }),
            c.line);
}

const StatusCase kStatusCases[] = {
    {"SigningIn", {}, "Signing in as jane at http://10.0.0.1:8090/httpclient.html."},
    {"SignedInSinceTheAnswerThroughAFormSeenOnce",
     {seconds(60), own("LIVE"), seconds(120), [](RecordingActions& a) { a.form = true; }, PageChanged{},
      [](RecordingActions& a) { a.form = false; }, seconds(2)},
     "Signed in as jane at http://10.0.0.1:8090/httpclient.html since 08:01."},
    {"SpacedSignInIsSigningIn",
     {own("LIVE"), keepAlive("nack")},
     "Signing in as jane at http://10.0.0.1:8090/httpclient.html."},
    {"RefusedWithConfigJson",
     {own("LOGIN", kWrong), seconds(300)},
     "Refused at 08:00: \"Login failed. Invalid user name/password. Please contact the administrator.\". The user name "
     "or password is wrong: correct them in config.json, or run portal-login --setup to type them again."},
    {"RefusedWithTheStoreAndStillRefusedAfterTheUserSignedInByHand",
     {own("LOGIN", kWrong), users("LIVE"), seconds(600), keepAlive("nack")},
     "Refused at 08:00: \"Login failed. Invalid user name/password. Please contact the administrator.\". The user name "
     "or password is wrong: run portal-login --setup to type them again.",
     true},
    {"ThePortalsWordsStayOnOneLine",
     {own("LOGIN", "Login failed.\r\nInvalid user name/password.")},
     "Refused at 08:00: \"Login failed.  Invalid user name/password.\". The user name or password is wrong: correct "
     "them in config.json, or run portal-login --setup to type them again."},
    {"RefusedForNow",
     {own("LOGIN", kLimit), seconds(300)},
     "Refused at 08:00: \"Login failed. You have reached the maximum login limit.\"; trying again at 08:10."},
    {"TheHoursSignInsSpent",
     {own("LIVE"), seconds(60), keepAlive("nack"), own("LIVE"), seconds(60), keepAlive("nack"), own("LIVE"),
      seconds(60), keepAlive("nack"), own("LIVE"), seconds(60), keepAlive("nack"), own("LIVE"), seconds(60),
      keepAlive("nack"), own("LIVE"), seconds(60), keepAlive("nack")},
     "Waiting until 09:00 to sign in again: 6 sign-ins within an hour are the most the program makes."},
    {"WaitingForTheNetworkKeepsWhy",
     {seconds(30), portalUp(false), seconds(120), NetworkChanged{}, seconds(3)},
     "Waiting for the network since 08:00: the portal at http://10.0.0.1:8090/httpclient.html does not answer yet (no "
     "answer to the sign-in within 30 s)."},
    {"ABrowserThatEnded",
     {own("LIVE"), seconds(600), BrowserEnded{.closedByUser = false}},
     "The browser ended unexpectedly; starting it again at 08:10."},
    {"ABrowserThatCannotBeStarted",
     {own("LIVE"), BrowserEnded{.closedByUser = false},
      [](RecordingActions& a) {
        a.browserError = Error::make("exec: \"chromium\": executable file not found in $PATH");
      },
      seconds(1)},
     "The browser cannot be started: exec: \"chromium\": executable file not found in $PATH; trying again at 08:00."},
    {"AConfigJsonThatCannotBeRead",
     {own("LIVE"), [](RecordingActions& a) { a.config = Error::make("unexpected end of JSON input"); },
      keepAlive("nack"), seconds(5)},
     "The credentials cannot be read from config.json: unexpected end of JSON input. Correct config.json, or run "
     "portal-login --setup to type them again."},
    {"AStoreThatCannotBeRead",
     {own("LIVE"), seconds(45), [](RecordingActions& a) { a.config = Error::make(kKeyringLocked); }, keepAlive("nack")},
     "The credentials cannot be read from the credential store: the keyring is locked; unlock it and try again "
     "(looked at again at 08:01).",
     true},
    {"Challenged",
     {own("CHALLENGE", "Enter the code sent to you.")},
     "The portal asks for more in the browser window: \"Enter the code sent to you.\". Answer it there."},
    {"SignedOutByTheUser",
     {own("LIVE"), seconds(600), SignedOutInPage{}},
     "Signed out by you in the browser window at 08:10; sign in there to be kept signed in again."},
    {"APageThatMoved",
     {own("LIVE"), seconds(3), pageMovesAway(true), keepAlive("nack")},
     "The portal's page moved to http://10.9.9.9/; not signing in there. If the gateway really moved its page, run "
     "portal-login --setup again."},
    {"Ended",
     {own("LIVE"), StopAsked{}},
     "Ending: it no longer keeps you signed in at http://10.0.0.1:8090/httpclient.html."},
};

INSTANTIATE_TEST_SUITE_P(Cases, SignInWatchStatusTest, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Credentials kept elsewhere than in config.json, where a read costs more
// and may ask the user something: read at the source's own pace, named as
// it is in the lines.
TEST(SignInWatchSourceTest, ReadsTheSourceAtItsOwnPaceAndNamesItInItsLines) {
  RecordingActions actions;
  SignInWatch watch(actions, CredentialSource{.name = "the credential store",
                                              .troublePrefix = "",
                                              .lookInterval = seconds(5),
                                              .firstTroublePause = seconds(30),
                                              .longestTroublePause = minutes(10)});
  const auto pass = [&](seconds pause) {
    const WatchTime until = actions.clock + pause;
    while (watch.nextWake() <= until) {
      actions.clock = std::max(actions.clock, watch.nextWake());
      watch.handle(Tick{});
    }
    actions.clock = until;
  };
  const auto said = [&](std::string_view part) {
    return std::count_if(actions.calls.begin(), actions.calls.end(),
                         [&](const std::string& call) { return call.find(part) != std::string::npos; });
  };

  // Refused: looked at every 5 s until the password changes.
  watch.start(actions.config.value());
  watch.handle(own("LOGIN", kWrong));
  actions.reads = 0;
  pass(seconds(60));
  EXPECT_EQ(actions.reads, 12);
  EXPECT_EQ(said("submit"), 0);
  configHolds("pw2")(actions);
  pass(seconds(5));
  EXPECT_EQ(said("submit pw2"), 1);
  watch.handle(own("LIVE"));

  // A dropped session while the store cannot be used: said once, with when
  // it is tried next, then tried after 30 s, 60 s, … at most every 10 min.
  actions.config = Error::make("the keyring is locked; unlock it and try again");
  actions.calls.clear();
  actions.reads = 0;
  watch.handle(keepAlive("nack"));
  watch.handle(Tick{});
  EXPECT_EQ(actions.calls,
            (std::vector<std::string>{"say the keyring is locked; unlock it and try again; trying again at +95s"}));
  pass(hours(1));
  EXPECT_EQ(actions.reads, 10);  // at 0, 30, 90, 210, 450, 930, 1530, 2130, 2730, 3330 s
  EXPECT_EQ(said("keyring is locked"), 1);
  // Readable again: signed in with it at the next try, within 10 minutes.
  configHolds("pw3")(actions);
  int waited = 0;
  for (; said("submit pw3") == 0 && waited < 600; ++waited) pass(seconds(1));
  EXPECT_LT(waited, 600);
  EXPECT_EQ(watch.state(), State::awaitingAnswer);
  EXPECT_EQ(said("session dropped; the credential store still holds"), 0);
}

}  // namespace
}  // namespace portal
