#include "platform/desktop_notifications.h"

#include <utility>

namespace portal {

// The notification area's icon shows this program's notifications on
// Windows, so it has no notifier of this kind: open gives none, and no
// DesktopNotifier is ever made.
struct DesktopNotifier::Impl {};

DesktopNotifier::DesktopNotifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DesktopNotifier::DesktopNotifier(DesktopNotifier&&) noexcept = default;
DesktopNotifier& DesktopNotifier::operator=(DesktopNotifier&&) noexcept = default;
DesktopNotifier::~DesktopNotifier() = default;

// NOLINTNEXTLINE(performance-unnecessary-value-param): by value for the POSIX notifier, which keeps it
std::optional<DesktopNotifier> DesktopNotifier::open(const std::string& /*appName*/, ActionHandler /*onAction*/) {
  return std::nullopt;
}

Error DesktopNotifier::notify(const std::string& /*topic*/, const std::string& /*summary*/, const std::string& /*body*/,
                              const std::vector<Action>& /*actions*/) {
  return Error::make("the desktop did not show the notification: Windows shows them through the notification area");
}

}  // namespace portal
