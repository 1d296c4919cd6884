#include "watch/watcher_voice.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace portal {

void PrintTo(const WatcherNotification& notice, std::ostream* out) {
  *out << '"' << notice.title << "\" \"" << notice.body << '"' << (notice.offersSetup ? " with set up again" : "");
}

namespace {

using Activity = WatchStatus::Activity;
using Picture = WatcherPicture;

constexpr const char* kPortal = "http://10.0.0.1:8090/httpclient.html";
const WatchTime kEight{std::chrono::hours(100)};

// `minutes` after 08:00.
WatchTime at(int minutes) { return kEight + std::chrono::minutes(minutes); }

std::string clockText(WatchTime time) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(time - kEight + std::chrono::hours(8)).count();
  const auto twoDigits = [](long long number) {
    std::string digits = number < 10 ? "0" : "";
    return digits += std::to_string(number);
  };
  std::string text = twoDigits(minutes / 60);
  return text.append(":").append(twoDigits(minutes % 60));
}

WatchStatus status(Activity activity, int since, std::string message = {}, std::optional<int> nextTry = {}) {
  WatchStatus status{
      .activity = activity, .since = at(since), .message = std::move(message), .nextTry = {}, .userName = "jane"};
  if (nextTry) status.nextTry = at(*nextTry);
  return status;
}

WatcherNotification notice(std::string title, std::string body, bool offersSetup = false) {
  return {.title = std::move(title), .body = std::move(body), .offersSetup = offersSetup};
}

struct Step {
  WatchStatus status;
  Picture picture;
  std::string tooltip;
  std::optional<WatcherNotification> notification;
};

struct Case {
  const char* name;
  bool storedCredentials;
  std::vector<Step> steps;
};

const WatcherNotification kSignedInAgain =
    notice("Signed in again", "Signed in as jane at http://10.0.0.1:8090/httpclient.html.");

const std::vector<Case> kCases = {
    {"a wrong password, its correction and the sign-in",
     true,
     {
         {status(Activity::signingIn, 0), Picture::signingIn, "Signing in as jane", {}},
         {status(Activity::refused, 1, "Login failed. Invalid user name/password."), Picture::refused,
          "Refused: Login failed. Invalid user name/password.",
          notice("Sign-in refused: wrong user name or password",
                 "The portal said \"Login failed. Invalid user name/password.\" Run portal-login --setup to type "
                 "them again.",
                 true)},
         {status(Activity::signingIn, 9), Picture::signingIn, "Signing in as jane", {}},
         {status(Activity::signedIn, 9), Picture::signedIn, "Signed in as jane", kSignedInAgain},
         // A keep-alive, or the status published again.
         {status(Activity::signedIn, 9), Picture::signedIn, "Signed in as jane", {}},
     }},
    {"credentials in config.json refused, changed and refused again",
     false,
     {
         {status(Activity::refused, 1), Picture::refused, "Refused: the user name or password is wrong",
          notice("Sign-in refused: wrong user name or password",
                 "Correct them in config.json, or run portal-login --setup to type them again.", true)},
         {status(Activity::refused, 1), Picture::refused, "Refused: the user name or password is wrong", {}},
         {status(Activity::signingIn, 5), Picture::signingIn, "Signing in as jane", {}},
         {status(Activity::refused, 6), Picture::refused, "Refused: the user name or password is wrong",
          notice("Sign-in refused: wrong user name or password",
                 "Correct them in config.json, or run portal-login --setup to type them again.", true)},
     }},
    {"refused for now, tried again and refused the same way, then for another reason",
     true,
     {
         {status(Activity::refusedForNow, 0, "Maximum login limit reached", 5), Picture::refused,
          "Refused: Maximum login limit reached; trying again at 08:05",
          notice("Sign-in refused", "The portal said \"Maximum login limit reached\". It tries again at 08:05.")},
         {status(Activity::signingIn, 5), Picture::signingIn, "Signing in as jane", {}},
         {status(Activity::refusedForNow, 5, "Maximum login limit reached", 10),
          Picture::refused,
          "Refused: Maximum login limit reached; trying again at 08:10",
          {}},
         {status(Activity::awaitingNetwork, 7), Picture::waitingForNetwork, "Waiting for the network", {}},
         {status(Activity::refusedForNow, 11, "Data quota exceeded", 16), Picture::refused,
          "Refused: Data quota exceeded; trying again at 08:16",
          notice("Sign-in refused", "The portal said \"Data quota exceeded\". It tries again at 08:16.")},
         {status(Activity::refusedForNow, 17, "", 22), Picture::refused, "Refused; trying again at 08:22",
          notice("Sign-in refused", "It tries again at 08:22.")},
         {status(Activity::signingIn, 22), Picture::signingIn, "Signing in as jane", {}},
         {status(Activity::signedIn, 22), Picture::signedIn, "Signed in as jane", kSignedInAgain},
     }},
    {"a locked credential store, looked at again, then unlocked",
     true,
     {
         {status(Activity::credentialsUnusable, 0, "the keyring is locked", 1), Picture::problem,
          "The credentials cannot be read from the credential store",
          notice("The credentials cannot be read",
                 "The credential store cannot be read: the keyring is locked. Unlock it, as by signing in to the "
                 "desktop again; it is looked at again at 08:01.")},
         {status(Activity::credentialsUnusable, 0, "the keyring is locked", 2),
          Picture::problem,
          "The credentials cannot be read from the credential store",
          {}},
         {status(Activity::signingIn, 2), Picture::signingIn, "Signing in as jane", {}},
         {status(Activity::signedIn, 2), Picture::signedIn, "Signed in as jane", kSignedInAgain},
     }},
    {"config.json unreadable, then a refusal of what it holds",
     false,
     {
         {status(Activity::credentialsUnusable, 0, "line 3: a comma is missing"), Picture::problem,
          "The credentials cannot be read from config.json",
          notice("The credentials cannot be read",
                 "config.json cannot be read: line 3: a comma is missing. Correct it, or run portal-login --setup to "
                 "type the credentials again.",
                 true)},
         {status(Activity::refused, 3, "Wrong password"), Picture::refused, "Refused: Wrong password",
          notice("Sign-in refused: wrong user name or password",
                 "The portal said \"Wrong password\". Correct them in config.json, or run portal-login --setup to "
                 "type them again.",
                 true)},
     }},
    {"nothing said at a late network, a dropped session, the user's sign-out or what the window asks",
     true,
     {
         {status(Activity::awaitingNetwork, 0, "no route to host"),
          Picture::waitingForNetwork,
          "Waiting for the network",
          {}},
         {status(Activity::signingIn, 3), Picture::signingIn, "Signing in as jane", {}},
         {status(Activity::signedIn, 3), Picture::signedIn, "Signed in as jane", {}},
         {status(Activity::signingIn, 40), Picture::signingIn, "Signing in as jane", {}},
         {status(Activity::signedIn, 40), Picture::signedIn, "Signed in as jane", {}},
         {status(Activity::signedOut, 50), Picture::signedOut, "Signed out by you", {}},
         {status(Activity::challenged, 55, "Accept the terms"),
          Picture::needsUser,
          "The portal asks for more in the browser window",
          {}},
         {status(Activity::signedIn, 56), Picture::signedIn, "Signed in as jane", {}},
         {status(Activity::startingBrowser, 60, "", 61), Picture::signingIn, "Starting the browser again", {}},
         {status(Activity::startingBrowser, 61, "no browser was found", 62),
          Picture::problem,
          "The browser cannot be started: no browser was found",
          {}},
         {status(Activity::budgetSpent, 62, "", 70), Picture::problem, "Waiting until 09:10 to sign in again", {}},
         {status(Activity::pageMoved, 70, "the portal's page moved to\n10.0.0.2:8090"),
          Picture::problem,
          "The portal's page moved to 10.0.0.2:8090",
          {}},
         {status(Activity::ended, 80), Picture::signedOut, "Ending", {}},
     }},
};

TEST(WatcherVoiceTest, EachStatusInTurnGivesItsPictureTooltipAndNotification) {
  for (const Case& c : kCases) {
    const WatchedPortal portal{.url = kPortal, .storedCredentials = c.storedCredentials};
    std::optional<NotifiedTrouble> notified;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(i + 1));
      const Step& step = c.steps[i];
      const WatcherVoice voice = watcherVoice(step.status, notified, portal, clockText);
      EXPECT_EQ(voice.picture, step.picture);
      EXPECT_EQ(voice.tooltip, step.tooltip);
      EXPECT_EQ(voice.notification, step.notification);
      notified = voice.notified;
    }
  }
}

}  // namespace
}  // namespace portal
