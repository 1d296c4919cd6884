#include "watch/watcher_service.h"

#include <utility>

#include "core/format.h"
#include "watch/watcher_control.h"

namespace portal {

struct WatcherService::Shared {
  explicit Shared(WatchedPortal watched) : portal(std::move(watched)) {}
  const WatchedPortal portal;

  std::mutex mutex;
  WatchStatus status;
  bool stopAsked = false;
  std::function<void()> askToStop;

  // The channel's thread.
  std::string answer(const std::string& request) {
    if (request == kStatusRequest) {
      WatchStatus now;
      {
        std::lock_guard lock(mutex);
        now = status;
      }
      return statusLine(now, portal, [](WatchTime at) { return wallClockText(at, "%H:%M"); });
    }
    if (request == kStopRequest) {
      std::lock_guard lock(mutex);
      stopAsked = true;
      if (askToStop) askToStop();
      return kStopping;
    }
    std::string refused = "unknown request ";
    return refused += quote(request);
  }
};

WatcherService::WatcherService(std::shared_ptr<Shared> shared, UserChannelServer server)
    : shared_(std::move(shared)), server_(std::move(server)) {}

Result<WatcherService> WatcherService::open(const WatchedPortal& portal) {
  auto shared = std::make_shared<Shared>(portal);
  shared->status.since = BootClock::now();
  Result<UserChannelServer> server =
      UserChannelServer::open(kWatcherName, [shared](const std::string& request) { return shared->answer(request); });
  if (!server.ok()) return server.error();
  return WatcherService(std::move(shared), std::move(server.value()));
}

void WatcherService::publish(const WatchStatus& status) {
  std::lock_guard lock(shared_->mutex);
  shared_->status = status;
}

void WatcherService::stopWith(std::function<void()> askToStop) {
  std::lock_guard lock(shared_->mutex);
  shared_->askToStop = std::move(askToStop);
  if (shared_->askToStop && shared_->stopAsked) shared_->askToStop();
}

}  // namespace portal
