#pragma once

#include <optional>
#include <string>

#include "watch/watch_status.h"

namespace portal {

// What the watcher's icon shows; the Windows notification area has a
// picture for each.
enum class WatcherPicture {
  signedIn,
  signingIn,
  waitingForNetwork,
  // The portal refused the credentials, or refused for now.
  refused,
  // The portal asks for more, which the user gives in the browser window.
  needsUser,
  // The user signed out in the browser window.
  signedOut,
  // Something else keeps the watcher from signing in (the credentials
  // cannot be read, the page moved, no browser starts, the hour's sign-ins
  // are spent).
  problem,
};

// A notification for the user: only what needs them, or ends a trouble they
// were told of.
struct WatcherNotification {
  std::string title;
  std::string body;
  // Whether it offers to set up again (where the desktop shows buttons).
  bool offersSetup = false;

  bool operator==(const WatcherNotification&) const = default;
};

// The trouble the user was last notified of, until it ends.
struct NotifiedTrouble {
  WatchStatus::Activity activity = WatchStatus::Activity::refused;
  std::string message;
  // When it began; a refusal of credentials the user changed since is a
  // new one, with the same words.
  WatchTime since{};

  bool operator==(const NotifiedTrouble&) const = default;
};

// What the user is told of one status of the watcher.
struct WatcherVoice {
  WatcherPicture picture = WatcherPicture::signingIn;
  // One line, for the icon's tooltip.
  std::string tooltip;
  std::optional<WatcherNotification> notification;
  // The trouble notified and not yet ended, to be given with the next
  // status.
  std::optional<NotifiedTrouble> notified;

  bool operator==(const WatcherVoice&) const = default;
};

// What the user is told when the watcher's status becomes `current`,
// `notified` being the trouble they were told of and that has not ended. A notification goes out only when the
// portal refused the credentials, refused for another reason, or they
// cannot be read, each once for as long as it lasts; and, once signed in
// again, when such a trouble was notified. Never at a keep-alive, a late
// network, the user's own sign-out or a session dropped and signed in
// again. Any thread.
WatcherVoice watcherVoice(const WatchStatus& current, const std::optional<NotifiedTrouble>& notified,
                          const WatchedPortal& portal, const TimeOfDay& timeOfDay);

}  // namespace portal
