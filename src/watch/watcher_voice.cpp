#include "watch/watcher_voice.h"

#include "core/format.h"

namespace portal {

namespace {

using Activity = WatchStatus::Activity;

std::string as(const WatchStatus& status) {
  if (status.userName.empty()) return "";
  std::string as = " as ";
  return as += oneLine(status.userName);
}

// "The portal said "<message>". " when it said something; no full stop
// after its own.
std::string portalSaid(const std::string& message) {
  if (message.empty()) return "";
  std::string said = "The portal said \"";
  said += oneLine(message);
  const bool ended = said.ends_with('.') || said.ends_with('!') || said.ends_with('?');
  return said += ended ? "\" " : "\". ";
}

std::string tooltipOf(const WatchStatus& status, const WatchedPortal& portal, const TimeOfDay& timeOfDay) {
  std::string tip;
  switch (status.activity) {
    case Activity::signingIn: tip.append("Signing in").append(as(status)); break;
    case Activity::awaitingNetwork: tip = "Waiting for the network"; break;
    case Activity::startingBrowser:
      if (status.message.empty()) {
        tip = "Starting the browser again";
      } else {
        tip.append("The browser cannot be started: ").append(oneLine(status.message));
      }
      break;
    case Activity::signedIn: tip.append("Signed in").append(as(status)); break;
    case Activity::refused:
      tip = "Refused: ";
      tip += status.message.empty() ? "the user name or password is wrong" : oneLine(status.message);
      break;
    case Activity::refusedForNow:
      tip = "Refused";
      if (!status.message.empty()) tip.append(": ").append(oneLine(status.message));
      if (status.nextTry) tip.append("; trying again at ").append(timeOfDay(*status.nextTry));
      break;
    case Activity::budgetSpent:
      tip = "Waiting";
      if (status.nextTry) tip.append(" until ").append(timeOfDay(*status.nextTry));
      tip += " to sign in again";
      break;
    case Activity::credentialsUnusable:
      tip = "The credentials cannot be read from ";
      tip += portal.storedCredentials ? "the credential store" : "config.json";
      break;
    case Activity::challenged: tip = "The portal asks for more in the browser window"; break;
    case Activity::signedOut: tip = "Signed out by you"; break;
    case Activity::pageMoved: tip = capitalized(oneLine(status.message)); break;
    case Activity::ended: tip = "Ending"; break;
  }
  return tip;
}

WatcherPicture pictureOf(const WatchStatus& status) {
  switch (status.activity) {
    case Activity::signingIn: return WatcherPicture::signingIn;
    case Activity::awaitingNetwork: return WatcherPicture::waitingForNetwork;
    case Activity::startingBrowser: return status.message.empty() ? WatcherPicture::signingIn : WatcherPicture::problem;
    case Activity::signedIn: return WatcherPicture::signedIn;
    case Activity::refused:
    case Activity::refusedForNow: return WatcherPicture::refused;
    case Activity::challenged: return WatcherPicture::needsUser;
    case Activity::signedOut:
    case Activity::ended: return WatcherPicture::signedOut;
    case Activity::budgetSpent:
    case Activity::credentialsUnusable:
    case Activity::pageMoved: return WatcherPicture::problem;
  }
  return WatcherPicture::problem;
}

// The notification of a trouble that needs the user, if `status` is one.
std::optional<WatcherNotification> troubleNotification(const WatchStatus& status, const WatchedPortal& portal,
                                                       const TimeOfDay& timeOfDay) {
  WatcherNotification notice;
  switch (status.activity) {
    case Activity::refused:
      notice.title = "Sign-in refused: wrong user name or password";
      notice.body = portalSaid(status.message);
      notice.body += portal.storedCredentials ? "Run portal-login --setup to type them again."
                                              : "Correct them in config.json, or run portal-login --setup to type "
                                                "them again.";
      notice.offersSetup = true;
      return notice;
    case Activity::refusedForNow:
      notice.title = "Sign-in refused";
      notice.body = portalSaid(status.message);
      if (status.nextTry) notice.body.append("It tries again at ").append(timeOfDay(*status.nextTry)).append(".");
      if (notice.body.ends_with(' ')) notice.body.pop_back();
      return notice;
    case Activity::credentialsUnusable:
      notice.title = "The credentials cannot be read";
      if (portal.storedCredentials) {
        notice.body = "The credential store cannot be read: ";
        notice.body.append(oneLine(status.message)).append(". Unlock it, as by signing in to the desktop again");
        if (status.nextTry) notice.body.append("; it is looked at again at ").append(timeOfDay(*status.nextTry));
        notice.body += ".";
      } else {
        notice.body = "config.json cannot be read: ";
        notice.body.append(oneLine(status.message));
        notice.body += ". Correct it, or run portal-login --setup to type the credentials again.";
        notice.offersSetup = true;
      }
      return notice;
    default: return std::nullopt;
  }
}

}  // namespace

WatcherVoice watcherVoice(const WatchStatus& current, const std::optional<NotifiedTrouble>& notified,
                          const WatchedPortal& portal, const TimeOfDay& timeOfDay) {
  WatcherVoice voice{.picture = pictureOf(current),
                     .tooltip = tooltipOf(current, portal, timeOfDay),
                     .notification = std::nullopt,
                     .notified = notified};
  if (current.activity == Activity::signedIn) {
    if (notified) {
      voice.notification = WatcherNotification{.title = "Signed in again", .body = "Signed in", .offersSetup = false};
      voice.notification->body.append(as(current)).append(" at ").append(oneLine(portal.url)).append(".");
      voice.notified.reset();
    }
    return voice;
  }
  if (std::optional<WatcherNotification> notice = troubleNotification(current, portal, timeOfDay)) {
    // A refusal of credentials is new once they were changed (it began
    // anew); any other trouble is new when it says something else.
    NotifiedTrouble trouble{.activity = current.activity,
                            .message = current.message,
                            .since = current.activity == Activity::refused ? current.since : WatchTime{}};
    if (trouble != notified) {
      voice.notification = std::move(notice);
      voice.notified = std::move(trouble);
    }
  }
  return voice;
}

}  // namespace portal
