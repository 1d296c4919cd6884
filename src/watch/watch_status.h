#pragma once

#include <functional>
#include <optional>
#include <string>

#include "watch/sign_in_schedule.h"

namespace portal {

// What the watcher is doing, in its user's terms: the state machine
// (sign_in_watch.h) derives it from its state and publishes it on each
// change, for whatever shows it (--status, through the watcher's channel).
struct WatchStatus {
  enum class Activity {
    // A sign-in is under way: the page opening, the form filled in, the
    // answer awaited.
    signingIn,
    // The portal does not answer; `message` says what came instead.
    awaitingNetwork,
    // The browser ended unexpectedly (or, with a `message`, could not be
    // started): a new one is started at `nextTry`.
    startingBrowser,
    signedIn,
    // The gateway said the user name or password is wrong (`message`, its
    // words): nothing is sent until they change.
    refused,
    // Refused for another reason (`message`): tried again at `nextTry`.
    refusedForNow,
    // The hour's sign-ins are spent: the next goes at `nextTry`.
    budgetSpent,
    // Where the credentials are kept cannot be read (`message`, why): tried
    // again at `nextTry`.
    credentialsUnusable,
    // The portal asks for more (`message`), which the user gives in the
    // browser window.
    challenged,
    // The user signed out in the browser window.
    signedOut,
    // The portal's page moved to another host or port (`message`, the line
    // that said where): nothing was typed there.
    pageMoved,
    // The browser's window or the portal's tab was closed, or the watcher
    // was asked to stop: it is ending.
    ended,
  };

  Activity activity = Activity::signingIn;
  // When this activity began.
  WatchTime since{};
  std::string message;
  std::optional<WatchTime> nextTry;
  // The user name the watcher signs in with; empty before it read one.
  std::string userName;

  bool operator==(const WatchStatus&) const = default;
};

// The watched login page, and whether its credentials are kept in the
// credential store (else in config.json).
struct WatchedPortal {
  std::string url;
  bool storedCredentials = false;
};

// The time of day a watcher's time stands for, as "HH:MM".
using TimeOfDay = std::function<std::string(WatchTime)>;

// The status in one line of the user's words, with what to do where
// something is wanted of the user, as --status prints it, e.g. "Signed in
// as jane at http://10.0.0.1:8090/httpclient.html since 08:01.". Control
// characters in the portal's words become spaces. Any thread.
std::string statusLine(const WatchStatus& status, const WatchedPortal& portal, const TimeOfDay& timeOfDay);

// The time of day `at` stands for on this machine's clock, in `format`
// (strftime's, e.g. "%H:%M"). Any thread.
std::string wallClockText(WatchTime at, const char* format);

}  // namespace portal
