#include "platform/desktop_notifications.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/fd_posix.h"
#include "platform/temp_dir.h"
#include "testsupport/environment_variable.h"
#include "testsupport/notification_server.h"
#include "testsupport/secret_service.h"

namespace portal {
namespace {

using Clock = std::chrono::steady_clock;
using Notification = RecordingNotificationServer::Notification;

// The notifier's bound on an answer, and what a busy machine may add to it.
constexpr auto kAnswerBound = std::chrono::seconds(2);
constexpr auto kSlack = std::chrono::milliseconds(1500);

// Sets an environment variable for the life of the object, then puts back
// what was there.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(environmentVariable(name_)) {
    setEnvironmentVariable(name_, value);
  }
  ~ScopedVariable() { setEnvironmentVariable(name_, saved_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The callback's calls, with the threads they came on.
class ActionsSeen {
 public:
  DesktopNotifier::ActionHandler handler() {
    return [this](const std::string& topic, const std::string& key) {
      {
        const std::lock_guard lock(mutex_);
        calls_.emplace_back(topic, key);
        threads_.push_back(std::this_thread::get_id());
      }
      arrived_.notify_all();
    };
  }
  // Whether `count` calls have come, or come within 10 s.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
  }
  std::vector<std::pair<std::string, std::string>> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::thread::id> threads() {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<std::string, std::string>> calls_;
  std::vector<std::thread::id> threads_;
};

// Each test has a private session bus of its own, named by
// DBUS_SESSION_BUS_ADDRESS while it runs, with no notification service on
// it until the test starts one.
class DesktopNotifications : public testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<PrivateSecretService>> bus =
        PrivateSecretService::start(PrivateSecretService::Keyring::none);
    ASSERT_TRUE(bus.ok()) << bus.error().text();
    bus_ = std::move(bus.value());
    address_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->busAddress());
  }

  RecordingNotificationServer& startServer(std::vector<std::string> capabilities) {
    Result<std::unique_ptr<RecordingNotificationServer>> server =
        RecordingNotificationServer::start(bus_->busAddress(), std::move(capabilities));
    EXPECT_TRUE(server.ok()) << server.error().text();
    if (server.ok()) server_ = std::move(server.value());
    return *server_;
  }

  std::optional<DesktopNotifier> open() { return DesktopNotifier::open("portal-login", actions_.handler()); }

  std::unique_ptr<PrivateSecretService> bus_;
  std::optional<ScopedVariable> address_;
  std::unique_ptr<RecordingNotificationServer> server_;
  ActionsSeen actions_;
};

TEST_F(DesktopNotifications, ANotificationArrivesAsGivenAndALaterOneOfItsTopicTakesItsPlace) {
  RecordingNotificationServer& server = startServer({"body", "actions"});
  std::optional<DesktopNotifier> notifier = open();
  ASSERT_TRUE(notifier.has_value());

  const std::string wrongPassword =
      "The portal refused the password kept for you. Run portal-login --setup to enter it again.";
  ASSERT_FALSE(notifier->notify("sign-in", "Wrong password", wrongPassword, {{"setup", "Set up again"}}));
  ASSERT_FALSE(notifier->notify("sign-in", "Signed in again", "You are online."));
  ASSERT_FALSE(notifier->notify("keyring", "Keyring locked", "Unlock the keyring to sign in."));

  std::vector<Notification> received = server.notifications();
  ASSERT_EQ(received.size(), 3U);
  EXPECT_EQ(received[0].appName, "portal-login");
  EXPECT_EQ(received[0].replacesId, 0U);
  EXPECT_EQ(received[0].appIcon, "");
  EXPECT_EQ(received[0].summary, "Wrong password");
  EXPECT_EQ(received[0].body, wrongPassword);
  EXPECT_EQ(received[0].actions, (std::vector<std::string>{"setup", "Set up again"}));
  EXPECT_EQ(received[0].hints, "{}");
  EXPECT_EQ(received[0].expireTimeout, -1);
  // The trouble's end takes the trouble's place; another topic has a
  // notification of its own.
  EXPECT_EQ(received[1].replacesId, received[0].id);
  EXPECT_EQ(received[1].summary, "Signed in again");
  EXPECT_EQ(received[1].body, "You are online.");
  EXPECT_TRUE(received[1].actions.empty());
  EXPECT_EQ(received[2].replacesId, 0U);
  EXPECT_NE(received[2].id, received[0].id);

  // Once the user has dismissed it, the topic's next notification is a new
  // one. The signals come in the order sent, so the action's call shows
  // that the close before it was seen.
  ASSERT_FALSE(server.closeNotification(received[0].id, 2));
  ASSERT_FALSE(server.invokeAction(received[2].id, "unlock"));
  ASSERT_TRUE(actions_.waitFor(1));
  ASSERT_FALSE(notifier->notify("sign-in", "Wrong password", wrongPassword));
  received = server.notifications();
  ASSERT_EQ(received.size(), 4U);
  EXPECT_EQ(received[3].replacesId, 0U);
}

TEST_F(DesktopNotifications, ActionsAndMarkupGoOnlyToAServiceThatTakesThem) {
  struct Case {
    std::vector<std::string> capabilities;
    bool actions;
    std::string body;
  };
  const Case cases[] = {
      {{"body"}, false, "2 < 3 & 4 > 1, <b>\xEF\xBF\xBD</b>"},
      {{"body", "actions"}, true, "2 < 3 & 4 > 1, <b>\xEF\xBF\xBD</b>"},
      {{"body", "body-markup"}, false, "2 &lt; 3 &amp; 4 &gt; 1, &lt;b&gt;\xEF\xBF\xBD&lt;/b&gt;"},
      {{"body", "actions", "body-markup", "persistence"},
       true,
       "2 &lt; 3 &amp; 4 &gt; 1, &lt;b&gt;\xEF\xBF\xBD&lt;/b&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.capabilities));
    server_.reset();
    RecordingNotificationServer& server = startServer(c.capabilities);
    std::optional<DesktopNotifier> notifier = open();
    ASSERT_TRUE(notifier.has_value());
    // A byte that is not UTF-8 is shown as U+FFFD, without a word from GLib.
    testing::internal::CaptureStderr();
    const Error failed = notifier->notify("sign-in", "Sign-in <failed> \xFF", "2 < 3 & 4 > 1, <b>\xFF</b>",
                                          {{"setup", "Set up again"}, {"default", ""}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(failed) << failed.text();
    const std::vector<Notification> received = server.notifications();
    ASSERT_EQ(received.size(), 1U);
    // The summary is plain text everywhere.
    EXPECT_EQ(received[0].summary, "Sign-in <failed> \xEF\xBF\xBD");
    EXPECT_EQ(received[0].body, c.body);
    const std::vector<std::string> offered = {"setup", "Set up again", "default", ""};
    EXPECT_EQ(received[0].actions, c.actions ? offered : std::vector<std::string>());
  }
}

TEST_F(DesktopNotifications, AnInvokedActionReachesTheCallbackOnTheNotifiersOwnThread) {
  RecordingNotificationServer& server = startServer({"body", "actions"});
  std::optional<DesktopNotifier> notifier = open();
  ASSERT_TRUE(notifier.has_value());
  ASSERT_FALSE(notifier->notify("sign-in", "Wrong password", "Set up again to enter it.", {{"setup", "Set up again"}}));
  const std::vector<Notification> received = server.notifications();
  ASSERT_EQ(received.size(), 1U);

  // Every client hears every action: another program's notification is
  // not this one's.
  ASSERT_FALSE(server.invokeAction(received[0].id + 100, "setup"));
  ASSERT_FALSE(server.invokeAction(received[0].id, "setup"));
  ASSERT_TRUE(actions_.waitFor(1));
  EXPECT_EQ(actions_.calls(), (std::vector<std::pair<std::string, std::string>>{{"sign-in", "setup"}}));
  EXPECT_NE(actions_.threads()[0], std::this_thread::get_id());
  // Ended, it calls no more.
  notifier.reset();
  ASSERT_FALSE(server.invokeAction(received[0].id, "setup"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(actions_.calls().size(), 1U);
}

// The path of the socket that a "unix:path=...,guid=..." address names.
std::string socketOf(const std::string& address) {
  const std::string prefix = "unix:path=";
  const std::string path = address.substr(prefix.size());
  return path.substr(0, path.find(','));
}

TEST_F(DesktopNotifications, FindsTheSessionBusInTheRuntimeDirectoryWhenNoAddressIsSet) {
  RecordingNotificationServer& server = startServer({"body"});
  Result<std::string> runtime = makeTempDirectory("portal-notifier-runtime-");
  ASSERT_TRUE(runtime.ok()) << runtime.error().text();
  ASSERT_EQ(::symlink(socketOf(bus_->busAddress()).c_str(), (runtime.value() + "/bus").c_str()), 0);
  {
    const ScopedVariable noAddress("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const ScopedVariable runtimeDirectory("XDG_RUNTIME_DIR", runtime.value());
    std::optional<DesktopNotifier> notifier = open();
    ASSERT_TRUE(notifier.has_value());
    ASSERT_FALSE(notifier->notify("sign-in", "Signed in again", "You are online."));
  }
  removeTree(runtime.value());
  EXPECT_EQ(server.notifications().size(), 1U);
}

TEST_F(DesktopNotifications, OpensNothingAtOnceAndSilentlyWhereNoServiceCanBeReached) {
  Result<std::string> folder = makeTempDirectory("portal-notifier-nowhere-");
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  struct Case {
    const char* what;
    std::optional<std::string> address;
    std::optional<std::string> runtimeDirectory;
  };
  const Case cases[] = {
      {"a bus without a notification service", bus_->busAddress(), std::nullopt},
      {"an address where no bus listens", "unix:path=" + folder.value() + "/no-bus", std::nullopt},
      {"an address that is not one", "no-such-transport:", std::nullopt},
      // Nor does it start a bus of its own through dbus-launch.
      {"no address, and no bus in the runtime directory", std::nullopt, folder.value()},
      {"no address and no runtime directory", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", c.address);
    const ScopedVariable runtimeDirectory("XDG_RUNTIME_DIR", c.runtimeDirectory);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Clock::time_point started = Clock::now();
    const bool opened = open().has_value();
    const Clock::duration took = Clock::now() - started;
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(opened);
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "");
  }
  removeTree(folder.value());
}

// A socket that takes connections and never says a word, like a bus that hangs.
class SilentBus {
 public:
  explicit SilentBus(const std::string& path) : path_(path), socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listening_ = socket_.get() >= 0 &&
                 ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(socket_.get(), 16) == 0;
  }
  bool listening() const { return listening_; }
  std::string address() const { return "unix:path=" + path_; }

 private:
  std::string path_;
  Fd socket_;
  bool listening_ = false;
};

TEST_F(DesktopNotifications, OpenGivesUpWithinItsBoundOnABusOrServiceThatNeverAnswers) {
  Result<std::string> folder = makeTempDirectory("portal-notifier-silent-");
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  const SilentBus silentBus(folder.value() + "/bus");
  ASSERT_TRUE(silentBus.listening());
  {
    SCOPED_TRACE("a bus that never answers");
    const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", silentBus.address());
    const Clock::time_point started = Clock::now();
    EXPECT_FALSE(open().has_value());
    EXPECT_LT(Clock::now() - started, kAnswerBound + kSlack);
  }
  {
    SCOPED_TRACE("a notification service that never answers");
    startServer({"body", "actions"}).stopAnswering();
    testing::internal::CaptureStderr();
    const Clock::time_point started = Clock::now();
    EXPECT_FALSE(open().has_value());
    EXPECT_LT(Clock::now() - started, kAnswerBound + kSlack);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  removeTree(folder.value());
}

TEST_F(DesktopNotifications, NotifyGivesUpWithinItsBoundOnAServiceThatStopsAnswering) {
  RecordingNotificationServer& server = startServer({"body", "actions"});
  std::optional<DesktopNotifier> notifier = open();
  ASSERT_TRUE(notifier.has_value());
  server.stopAnswering();
  const Clock::time_point started = Clock::now();
  const Error failed = notifier->notify("sign-in", "Wrong password", "Set up again to enter it.");
  EXPECT_LT(Clock::now() - started, kAnswerBound + kSlack);
  EXPECT_EQ(failed.text(),
            "the desktop did not show the notification: its notification service did not answer within 2 s");
  // Nor does it hold up the end.
  const Clock::time_point ending = Clock::now();
  notifier.reset();
  EXPECT_LT(Clock::now() - ending, std::chrono::milliseconds(500));
}

TEST_F(DesktopNotifications, NotifySaysSoWhenTheServiceHasGone) {
  startServer({"body"});
  std::optional<DesktopNotifier> notifier = open();
  ASSERT_TRUE(notifier.has_value());
  server_.reset();
  EXPECT_EQ(notifier->notify("sign-in", "Signed in again", "You are online.").text(),
            "the desktop did not show the notification: its notification service is no longer running");
}

}  // namespace
}  // namespace portal
