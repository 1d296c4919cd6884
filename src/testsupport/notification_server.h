#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace portal {

// A desktop notification service of the tests' own, in this process: it
// owns the name org.freedesktop.Notifications on the bus it is given,
// answers GetCapabilities with the capabilities it was given and Notify
// with an id (the one to replace, or a new one), and writes down every
// notification with its arguments. It can stop answering, and send the
// signals a desktop sends when the user acts. POSIX (Linux) only; any
// thread.
class RecordingNotificationServer {
 public:
  // One Notify call as the service received it.
  struct Notification {
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string appIcon;
    std::string summary;
    std::string body;
    // Keys and labels in turn, as sent.
    std::vector<std::string> actions;
    // The hints as GVariant's text shows them ("{}" for none).
    std::string hints;
    std::int32_t expireTimeout = 0;
    // The id it answered with.
    std::uint32_t id = 0;
  };

  // Returns once the service owns its name on the bus at `busAddress`.
  static Result<std::unique_ptr<RecordingNotificationServer>> start(const std::string& busAddress,
                                                                    std::vector<std::string> capabilities);
  ~RecordingNotificationServer();
  RecordingNotificationServer(const RecordingNotificationServer&) = delete;
  RecordingNotificationServer& operator=(const RecordingNotificationServer&) = delete;

  // Every Notify call so far, in order.
  std::vector<Notification> notifications() const;

  // From now on every call is received and written down but never
  // answered, as by a desktop that hangs.
  void stopAnswering();

  // Sends ActionInvoked(id, key) to every client, as when the user clicks
  // a notification's button.
  Error invokeAction(std::uint32_t id, const std::string& key);
  // Sends NotificationClosed(id, reason): 1 expired, 2 dismissed by the user.
  Error closeNotification(std::uint32_t id, std::uint32_t reason);

  struct State;

 private:
  explicit RecordingNotificationServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace portal
