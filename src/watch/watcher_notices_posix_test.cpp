#include "watch/watcher_notices.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "testsupport/environment_variable.h"
#include "testsupport/notification_server.h"
#include "testsupport/secret_service.h"

namespace portal {
namespace {

using Clock = std::chrono::steady_clock;

TEST(WatcherNoticesTest, ADesktopThatStopsAnsweringNeverHoldsUpTheWatch) {
  Result<std::unique_ptr<PrivateSecretService>> bus = PrivateSecretService::start(PrivateSecretService::Keyring::none);
  ASSERT_TRUE(bus.ok()) << bus.error().text();
  Result<std::unique_ptr<RecordingNotificationServer>> server =
      RecordingNotificationServer::start(bus.value()->busAddress(), {"body"});
  ASSERT_TRUE(server.ok()) << server.error().text();
  const std::optional<std::string> outerAddress = environmentVariable("DBUS_SESSION_BUS_ADDRESS");
  setEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", bus.value()->busAddress());
  std::mutex mutex;
  std::vector<std::string> said;
  std::optional<WatcherNotices> notices = WatcherNotices::open(
      {.url = "http://10.0.0.1:8090/httpclient.html", .storedCredentials = true}, [&](std::string_view line) {
        const std::lock_guard lock(mutex);
        said.emplace_back(line);
      });
  setEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", outerAddress);
  ASSERT_TRUE(notices.has_value());
  server.value()->stopAnswering();

  const Clock::time_point started = Clock::now();
  notices->tell({.activity = WatchStatus::Activity::refused,
                 .since = WatchTime{std::chrono::hours(1)},
                 .message = "Wrong password",
                 .nextTry = {},
                 .userName = "jane"});
  notices->tell({.activity = WatchStatus::Activity::signedIn,
                 .since = WatchTime{std::chrono::hours(2)},
                 .message = {},
                 .nextTry = {},
                 .userName = "jane"});
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(200));
  // Each is given up on in turn, on the notices' own thread.
  const auto until = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      const std::lock_guard lock(mutex);
      if (said.size() >= 2 || Clock::now() > until) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  notices.reset();
  const std::string noAnswer =
      "the desktop did not show the notification: its notification service did not answer within 2 s";
  EXPECT_EQ(said, (std::vector<std::string>{noAnswer + " (\"Sign-in refused: wrong user name or password\")",
                                            noAnswer + " (\"Signed in again\")"}));
}

}  // namespace
}  // namespace portal
