#include "platform/user_channel.h"

#include <cerrno>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/format.h"
#include "platform/environment.h"
#include "platform/executable_path.h"
#include "platform/process.h"
#include "platform/system_message.h"
#include "platform/temp_dir.h"
#include "testsupport/environment_variable.h"
#include "testsupport/raw_channel_client.h"
#include "testsupport/run_program.h"

namespace portal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr auto kAskTimeout = 10s;

// A runtime directory of the test's own.
class UserChannelPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outer_ = environmentVariable("XDG_RUNTIME_DIR");
    runtime_ = makeTempDirectory("portal-login-runtime-").value();
    setEnvironmentVariable("XDG_RUNTIME_DIR", runtime_);
  }
  void TearDown() override {
    setEnvironmentVariable("XDG_RUNTIME_DIR", outer_);
    removeTree(runtime_);
  }

  Result<std::optional<std::string>> ask(const std::string& request) const {
    return askUserChannel(name_, request, kAskTimeout);
  }
  std::string socketPath() const { return runtime_ + "/" + name_ + ".sock"; }

  std::optional<std::string> outer_;
  std::string runtime_;
  // Unique to this process, so that test runs side by side do not meet.
  const std::string name_ = "portal-login-test-" + std::to_string(std::random_device()());
};

std::string echo(const std::string& request) { return "got " + request + "\n"; }

TEST_F(UserChannelPlaceTest, TheSocketInTheRuntimeDirectoryIsTheUsersAloneAndGoesWithTheServer) {
  {
    Result<UserChannelServer> server = UserChannelServer::open(name_, echo);
    ASSERT_TRUE(server.ok()) << server.error().text();
    EXPECT_EQ(server.value().endpoint(), socketPath());
    struct stat status {};
    ASSERT_EQ(::lstat(socketPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath())));

  // Something else in the socket's place is neither taken for a server
  // nor removed.
  { std::ofstream(socketPath()) << "mine"; }
  Result<UserChannelServer> server = UserChannelServer::open(name_, echo);
  EXPECT_EQ(server.error().text(), socketPath() + " is in the way and is not a socket; remove it");
  Result<std::optional<std::string>> reply = ask("status");
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_FALSE(reply.value().has_value());
  EXPECT_TRUE(fs::is_regular_file(socketPath()));
}

// Runs `body` with a /tmp of its own, in a mount namespace of the thread's
// own, so that the channel's folder there is the test's; false when the
// system does not let it.
bool withPrivateTmp(std::string& skipped, const std::function<void()>& body) {
  std::thread([&] {
    if (::unshare(CLONE_NEWNS) != 0) {
      skipped = "no mount namespace of its own: " + systemMessage(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
      skipped = "no /tmp of its own: " + systemMessage(errno);
      return;
    }
    body();
  }).join();
  return skipped.empty();
}

TEST_F(UserChannelPlaceTest, WithoutAPrivateRuntimeDirectoryItIsAFolderOfTheUsersInTmp) {
  const std::string folder = "/tmp/portal-login-" + std::to_string(::geteuid());
  std::string skipped;
  const bool ran = withPrivateTmp(skipped, [&] {
    const std::string runtime = "/tmp/runtime";
    const std::string groupWritable = "/tmp/group-writable";
    for (const auto& [made, mode] : {std::pair{runtime, 0700}, std::pair{groupWritable, 0770}}) {
      ASSERT_TRUE(fs::create_directory(made));
      ASSERT_EQ(::chmod(made.c_str(), mode), 0);
    }
    for (const std::optional<std::string>& unfit : {std::optional<std::string>(), std::optional(groupWritable)}) {
      SCOPED_TRACE(unfit.value_or("(unset)"));
      setEnvironmentVariable("XDG_RUNTIME_DIR", unfit);
      {
        Result<UserChannelServer> server = UserChannelServer::open(name_, echo);
        ASSERT_TRUE(server.ok()) << server.error().text();
        EXPECT_EQ(server.value().endpoint(), folder + "/" + name_ + ".sock");
        struct stat status {};
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        Result<std::optional<std::string>> reply = ask("status");
        ASSERT_TRUE(reply.ok()) << reply.error().text();
        EXPECT_EQ(reply.value(), "got status\n");
        // A client that has a runtime directory looks there, then here.
        setEnvironmentVariable("XDG_RUNTIME_DIR", runtime);
        reply = ask("status");
        ASSERT_TRUE(reply.ok()) << reply.error().text();
        EXPECT_EQ(reply.value(), "got status\n");
      }
      fs::remove_all(folder);
    }

    // A folder in its place that is not as the channel makes it is refused.
    setEnvironmentVariable("XDG_RUNTIME_DIR", std::nullopt);
    const std::string elsewhere = "/tmp/elsewhere";
    ASSERT_TRUE(fs::create_directory(elsewhere));
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
    const struct {
      std::function<void()> make;
      const char* what;
      bool needsRoot = false;
    } cases[] = {
        {[&] { fs::create_directory_symlink(elsewhere, folder); }, "a link"},
        {[&] {
           fs::create_directory(folder);
           ::chmod(folder.c_str(), 0755);
         },
         "open to others"},
        {[&] {
           fs::create_directory(folder);
           ::chmod(folder.c_str(), 0700);
           EXPECT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
         },
         "another user's", true},
    };
    for (const auto& c : cases) {
      if (c.needsRoot && ::geteuid() != 0) continue;
      SCOPED_TRACE(c.what);
      c.make();
      Result<UserChannelServer> server = UserChannelServer::open(name_, echo);
      EXPECT_EQ(server.error().text(),
                folder + " is not a folder that only this user may open; remove it, and it is made again");
      Result<std::optional<std::string>> reply = ask("status");
      ASSERT_TRUE(reply.ok()) << reply.error().text();
      EXPECT_FALSE(reply.value().has_value());
      EXPECT_TRUE(fs::is_empty(elsewhere));
      fs::remove_all(folder);
    }
  });
  setEnvironmentVariable("XDG_RUNTIME_DIR", runtime_);
  if (!ran) GTEST_SKIP() << skipped;
}

// The server below: this test program, which serves the channel that the
// variable names, says so, and waits to be killed. It does not run otherwise.
TEST(UserChannelServerChild, DISABLED_ServesUntilKilled) {
  const std::optional<std::string> name = environmentVariable("PORTAL_TEST_CHANNEL");
  ASSERT_TRUE(name);
  Result<UserChannelServer> server =
      UserChannelServer::open(*name, [](const std::string&) { return "the child serves\n"; });
  std::printf("[%s]\n", server.ok() ? "serving" : server.error().text().c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(60s);
}

TEST_F(UserChannelPlaceTest, ASocketThatADeadServerLeftIsTakenOver) {
  Result<std::string> self = executablePath();
  ASSERT_TRUE(self.ok()) << self.error().text();
  setEnvironmentVariable("PORTAL_TEST_CHANNEL", name_);
  Result<ChildProcess::Started> child =
      ChildProcess::start(self.value(), {"--gtest_also_run_disabled_tests", "--gtest_filter=UserChannelServerChild.*"});
  setEnvironmentVariable("PORTAL_TEST_CHANNEL", std::nullopt);
  ASSERT_TRUE(child.ok()) << child.error().text();
  std::string said;
  char buffer[256];
  while (said.find("[serving]") == std::string::npos && said.find("]\n") == std::string::npos) {
    Result<std::size_t> got = child.value().output.read(buffer, sizeof buffer);
    if (!got.ok() || got.value() == 0) break;
    said.append(buffer, got.value());
  }
  ASSERT_NE(said.find("[serving]"), std::string::npos) << said;

  Result<std::optional<std::string>> reply = ask("who");
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(reply.value(), "the child serves\n");
  Result<UserChannelServer> refused = UserChannelServer::open(name_, echo);
  EXPECT_EQ(refused.error().text(), "another process of this user already serves " + socketPath());

  child.value().process.terminate();
  child.value().process.waitForExit();
  struct stat status {};
  ASSERT_EQ(::lstat(socketPath().c_str(), &status), 0) << "the dead server's socket is gone";
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  reply = ask("who");
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_FALSE(reply.value().has_value());

  Result<UserChannelServer> server = UserChannelServer::open(name_, echo);
  ASSERT_TRUE(server.ok()) << server.error().text();
  reply = ask("who");
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(reply.value(), "got who\n");
}

// Another user's client below: this test program, run as that user, which
// sends a request to the socket that the variable names and says what came
// back. It does not run otherwise.
TEST(UserChannelOtherUserChild, DISABLED_SendsARequest) {
  const std::optional<std::string> endpoint = environmentVariable("PORTAL_TEST_ENDPOINT");
  ASSERT_TRUE(endpoint);
  Result<RawChannelClient> client = RawChannelClient::connect(*endpoint);
  if (!client.ok()) {
    std::printf("[not connected: %s]\n", client.error().text().c_str());
    return;
  }
  client.value().send("status\n");
  Result<std::string> reply = client.value().readToEnd(10s);
  std::printf("[reply: %s]\n", reply.ok() ? quote(reply.value()).c_str() : reply.error().text().c_str());
}

TEST_F(UserChannelPlaceTest, AnotherUsersClientGetsNoReply) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
  std::atomic<int> calls = 0;
  Result<UserChannelServer> server = UserChannelServer::open(name_, [&](const std::string& request) {
    ++calls;
    return echo(request);
  });
  ASSERT_TRUE(server.ok()) << server.error().text();
  Result<std::string> self = executablePath();
  ASSERT_TRUE(self.ok()) << self.error().text();
  const auto askAsNobody = [&] {
    ProgramOutput out =
        runProgram("/usr/bin/setpriv",
                   {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody), "--clear-groups",
                    self.value(), "--gtest_also_run_disabled_tests", "--gtest_filter=UserChannelOtherUserChild.*"},
                   {{"PORTAL_TEST_ENDPOINT", socketPath()}}, 30s);
    EXPECT_EQ(out.exitCode, 0) << out.out << out.err;
    return out.out;
  };

  // The folder keeps it out.
  EXPECT_NE(askAsNobody().find("[not connected: connect " + socketPath() + ": " + systemMessage(EACCES) + "]"),
            std::string::npos);
  // With the folder and the socket open to others, the server's check of
  // the peer's user does.
  ASSERT_EQ(::chmod(runtime_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socketPath().c_str(), 0666), 0);
  const std::string said = askAsNobody();
  EXPECT_NE(said.find("[reply: \"\"]"), std::string::npos) << said;
  EXPECT_EQ(calls, 0);

  Result<std::optional<std::string>> reply = ask("status");
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(reply.value(), "got status\n");
}

}  // namespace
}  // namespace portal
