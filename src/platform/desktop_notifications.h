#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace portal {

// Notifications shown by the desktop, for a program without a window of its
// own: on Linux through the desktop's notification service on the session
// bus (org.freedesktop.Notifications), GIO being loaded at run time. On
// Windows the notification area's icon shows them instead, so there open
// always gives nothing.
//
// Each notification has a topic of the caller's choosing (say, "sign-in"):
// a later one of the same topic takes the place of the earlier one, so that
// a trouble and its end do not pile up. Texts are UTF-8 (a byte that is not
// is shown as U+FFFD); the body is plain text.
//
// Move-only owner. notify from any thread, one call at a time as they
// come; destruction from any thread but the callback's.
class DesktopNotifier {
 public:
  // A button on a notification: `key` is what the callback is given,
  // `label` what the user reads ("Set up again").
  struct Action {
    std::string key;
    std::string label;
  };
  // Called with the topic of the notification and the key of the action
  // that the user chose on it.
  using ActionHandler = std::function<void(const std::string& topic, const std::string& actionKey)>;

  // The desktop's notification service, whose notifications name
  // `appName`; `onAction` is called on the notifier's own thread, never two
  // calls at once, and must return soon without calling the notifier.
  // Nothing, without a word to anyone, where notifications cannot be shown:
  // GIO is not installed, there is no session bus, or no notification
  // service is on it or answers within 2 s.
  static std::optional<DesktopNotifier> open(const std::string& appName, ActionHandler onAction);

  DesktopNotifier(DesktopNotifier&&) noexcept;
  DesktopNotifier& operator=(DesktopNotifier&&) noexcept;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;
  // Returns once the callback is not running and will not be called again;
  // the notifications shown stay on the desktop.
  ~DesktopNotifier();

  // Shows `summary` and `body` in place of what `topic` showed last. The
  // actions are offered where the service shows buttons, and left out
  // where it does not. Returns within 2 s: an error, in plain words, when
  // the service did not take the notification by then.
  Error notify(const std::string& topic, const std::string& summary, const std::string& body,
               const std::vector<Action>& actions = {});

  struct Impl;

 private:
  explicit DesktopNotifier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace portal
