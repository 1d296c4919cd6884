#include "app/watcher_icon.h"

#include <utility>

namespace portal {

// The desktop's notifications speak for the watcher here, and no icon is
// ever made.
struct WatcherIcon::Impl {};

WatcherIcon::WatcherIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WatcherIcon::WatcherIcon(WatcherIcon&&) noexcept = default;
WatcherIcon& WatcherIcon::operator=(WatcherIcon&&) noexcept = default;
WatcherIcon::~WatcherIcon() = default;

std::optional<WatcherIcon> WatcherIcon::start(const CommandLine& /*line*/, const WatchedPortal& /*portal*/,
                                              const Say& /*say*/) {
  return std::nullopt;
}

std::optional<WatcherIcon> WatcherIcon::start(const Options& /*options*/) { return std::nullopt; }

void WatcherIcon::show(const WatchStatus& /*status*/) {}

}  // namespace portal
