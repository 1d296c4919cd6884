#include "watch/watcher_control.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "platform/user_channel.h"
#include "testsupport/environment_variable.h"
#include "watch/watcher_service.h"

namespace portal {
namespace {

using namespace std::chrono_literals;

// How long the child may take to hold the watcher's lock.
constexpr std::chrono::seconds kLockTakenWithin{30};

// A watcher played by the test: its lock held by a child process of the
// test's, its channel served, or not, by the test itself; both in a
// runtime directory of the test's own, away from any real watcher.
class WatcherControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outer_ = environmentVariable("XDG_RUNTIME_DIR");
    runtime_ = makeTempDirectory("portal-login-runtime-").value();
    setEnvironmentVariable("XDG_RUNTIME_DIR", runtime_);
  }
  void TearDown() override {
    if (holder_) {
      holder_->terminate();
      holder_->waitForExit();
    }
    server_.reset();
    setEnvironmentVariable("XDG_RUNTIME_DIR", outer_);
    removeTree(runtime_);
  }

  // The watcher's lock, held by a child until it is ended.
  void holdTheLock() {
    Result<ChildProcess::Started> started =
        ChildProcess::start("flock", {runtime_ + "/" + kWatcherName + ".lock", "sleep", "600"});
    ASSERT_TRUE(started.ok()) << started.error().text();
    holder_.emplace(std::move(started.value().process));
    const auto deadline = std::chrono::steady_clock::now() + kLockTakenWithin;
    for (; std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      Result<std::optional<InstanceLock>> lock = takeInstanceLock(kWatcherName);
      ASSERT_TRUE(lock.ok()) << lock.error().text();
      if (!lock.value()) return;
    }
    FAIL() << "the child did not take the lock";
  }

  // Serves the watcher's channel with `answer`.
  void serve(UserChannelServer::Handler answer) {
    Result<UserChannelServer> server = UserChannelServer::open(kWatcherName, std::move(answer));
    ASSERT_TRUE(server.ok()) << server.error().text();
    server_.emplace(std::move(server.value()));
  }

  std::optional<std::string> outer_;
  std::string runtime_;
  std::optional<ChildProcess> holder_;
  std::optional<UserChannelServer> server_;
};

TEST_F(WatcherControlTest, NoneRuns) {
  Result<std::optional<std::string>> status = runningWatcherStatus();
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_FALSE(status.value());
  Result<bool> stopped = stopRunningWatcher(1s);
  ASSERT_TRUE(stopped.ok()) << stopped.error().text();
  EXPECT_FALSE(stopped.value());
}

TEST_F(WatcherControlTest, TheRunningWatcherAnswersWithItsLine) {
  holdTheLock();
  serve([](const std::string& request) {
    return request == kStatusRequest ? "Signed in as jane at http://10.0.0.1:8090/httpclient.html since 08:01."
                                     : "unknown request";
  });
  Result<std::optional<std::string>> status = runningWatcherStatus();
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(status.value(), "Signed in as jane at http://10.0.0.1:8090/httpclient.html since 08:01.");
}

TEST_F(WatcherControlTest, AStopEndsItAndIsOverOnceItsLockIsFree) {
  holdTheLock();
  ChildProcess* holder = &*holder_;
  serve([holder](const std::string& request) {
    if (request != kStopRequest) return std::string("unknown request");
    // The watcher's loop ends it a moment later.
    std::thread([holder] {
      std::this_thread::sleep_for(300ms);
      holder->terminate();
    }).detach();
    return std::string(kStopping);
  });
  const auto asked = std::chrono::steady_clock::now();
  Result<bool> stopped = stopRunningWatcher(10s);
  ASSERT_TRUE(stopped.ok()) << stopped.error().text();
  EXPECT_TRUE(stopped.value());
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
  Result<std::optional<InstanceLock>> lock = takeInstanceLock(kWatcherName);
  ASSERT_TRUE(lock.ok()) << lock.error().text();
  EXPECT_TRUE(lock.value());
}

TEST_F(WatcherControlTest, AWatcherThatServesNoChannelCannotBeAsked) {
  // An older version: it holds its lock and serves nothing.
  holdTheLock();
  const char* said =
      "a portal-login --stay-signed-in runs for you on this machine but cannot be asked: it serves no channel, as an "
      "older version of the program does; close its browser window to end it";
  const auto asked = std::chrono::steady_clock::now();
  Result<std::optional<std::string>> status = runningWatcherStatus();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), said);
  // It was given the time a watcher takes to serve once it holds its lock.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 2s);
  Result<bool> stopped = stopRunningWatcher(1s);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().text(), said);
}

TEST_F(WatcherControlTest, AWatcherThatDoesNotEndInTimeIsSaid) {
  holdTheLock();
  serve([](const std::string&) { return std::string(kStopping); });
  Result<bool> stopped = stopRunningWatcher(1s);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().text(),
            "the portal-login --stay-signed-in that runs for you was asked to stop but has not ended after 1 s; close "
            "its browser window to end it");
}

}  // namespace
}  // namespace portal
