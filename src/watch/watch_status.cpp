#include "watch/watch_status.h"

#include "core/format.h"
#include "core/logger.h"

namespace portal {

namespace {

using Activity = WatchStatus::Activity;

// ": "<message>"" when the portal said something.
std::string saying(const std::string& message) {
  if (message.empty()) return "";
  std::string said = ": \"";
  said += oneLine(message);
  return said += '"';
}

std::string as(const WatchStatus& status) {
  if (status.userName.empty()) return "";
  std::string as = " as ";
  return as += oneLine(status.userName);
}

}  // namespace

std::string statusLine(const WatchStatus& status, const WatchedPortal& portal, const TimeOfDay& timeOfDay) {
  std::string at = " at ";
  at += oneLine(portal.url);
  const std::string since = timeOfDay(status.since);
  const std::string next = status.nextTry ? timeOfDay(*status.nextTry) : "";
  std::string line;
  switch (status.activity) {
    case Activity::signingIn: line.append("Signing in").append(as(status)).append(at).append("."); break;
    case Activity::awaitingNetwork:
      line.append("Waiting for the network since ").append(since).append(": the portal").append(at);
      line += " does not answer yet";
      if (!status.message.empty()) line.append(" (").append(oneLine(status.message)).append(")");
      line += ".";
      break;
    case Activity::startingBrowser:
      if (status.message.empty()) {
        line = "The browser ended unexpectedly; starting it again";
      } else {
        line.append("The browser cannot be started: ").append(oneLine(status.message)).append("; trying again");
      }
      if (status.nextTry) line.append(" at ").append(next);
      line += ".";
      break;
    case Activity::signedIn:
      line.append("Signed in").append(as(status)).append(at).append(" since ").append(since).append(".");
      break;
    case Activity::refused:
      line.append("Refused at ").append(since).append(saying(status.message));
      line += ". The user name or password is wrong: ";
      line += portal.storedCredentials ? "run portal-login --setup to type them again."
                                       : "correct them in config.json, or run portal-login --setup to type them again.";
      break;
    case Activity::refusedForNow:
      line.append("Refused at ").append(since).append(saying(status.message));
      if (status.nextTry) line.append("; trying again at ").append(next);
      line += ".";
      break;
    case Activity::budgetSpent:
      line = "Waiting";
      if (status.nextTry) line.append(" until ").append(next);
      line.append(" to sign in again: ").append(std::to_string(SubmissionBudget::kPerHour));
      line += " sign-ins within an hour are the most the program makes.";
      break;
    case Activity::credentialsUnusable:
      line = "The credentials cannot be read from ";
      line += portal.storedCredentials ? "the credential store" : "config.json";
      line.append(": ").append(oneLine(status.message));
      if (!portal.storedCredentials) {
        line += ". Correct config.json, or run portal-login --setup to type them again.";
      } else if (status.nextTry) {
        line.append(" (looked at again at ").append(next).append(").");
      } else {
        line += ".";
      }
      break;
    case Activity::challenged:
      line.append("The portal asks for more in the browser window").append(saying(status.message));
      line += ". Answer it there.";
      break;
    case Activity::signedOut:
      line.append("Signed out by you in the browser window at ").append(since);
      line += "; sign in there to be kept signed in again.";
      break;
    case Activity::pageMoved:
      line = capitalized(oneLine(status.message));
      line += ". If the gateway really moved its page, run portal-login --setup again.";
      break;
    case Activity::ended: line.append("Ending: it no longer keeps you signed in").append(at).append("."); break;
  }
  return line;
}

std::string wallClockText(WatchTime at, const char* format) {
  const auto wall = std::chrono::system_clock::now() +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(at - BootClock::now());
  return localTimeText(std::chrono::system_clock::to_time_t(wall), format);
}

}  // namespace portal
