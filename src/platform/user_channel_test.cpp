#include "platform/user_channel.h"

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "testsupport/raw_channel_client.h"

#ifndef _WIN32
#include "platform/environment.h"
#include "platform/temp_dir.h"
#include "testsupport/environment_variable.h"
#endif

namespace portal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kAskTimeout = 10s;

class UserChannelTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  // The socket goes into a runtime directory of the test's own.
  void SetUp() override {
    outer_ = environmentVariable("XDG_RUNTIME_DIR");
    folder_ = makeTempDirectory("portal-login-channel-").value();
    setEnvironmentVariable("XDG_RUNTIME_DIR", folder_);
  }
  void TearDown() override {
    setEnvironmentVariable("XDG_RUNTIME_DIR", outer_);
    removeTree(folder_);
  }
  std::optional<std::string> outer_;
  std::string folder_;
#endif

  Result<std::optional<std::string>> ask(const std::string& request) const {
    return askUserChannel(name_, request, kAskTimeout);
  }
  // The reply to a request that must get one.
  std::string replyTo(const std::string& request) const {
    Result<std::optional<std::string>> reply = ask(request);
    if (!reply.ok()) return "(error: " + reply.error().text() + ")";
    return reply.value().value_or("(no server)");
  }

  // Unique to this process, so that test runs side by side do not meet.
  const std::string name_ = "portal-login-test-" + std::to_string(std::random_device()());
};

std::string echo(const std::string& request) { return "got " + request + "\n"; }

TEST_F(UserChannelTest, ARequestGetsTheHandlersReplyWhileTheServerLives) {
  Result<std::optional<std::string>> before = ask("status");
  ASSERT_TRUE(before.ok()) << before.error().text();
  EXPECT_FALSE(before.value().has_value());
  {
    Result<UserChannelServer> server = UserChannelServer::open(name_, echo);
    ASSERT_TRUE(server.ok()) << server.error().text();
    EXPECT_NE(server.value().endpoint().find(name_), std::string::npos) << server.value().endpoint();
    EXPECT_EQ(replyTo("status Grüße ✓"), "got status Grüße ✓\n");
    EXPECT_EQ(replyTo(""), "got \n");
  }
  Result<std::optional<std::string>> after = ask("status");
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_FALSE(after.value().has_value());
}

TEST_F(UserChannelTest, ClientsOneAfterAnotherAndAtOnceEachGetTheirOwnReply) {
  std::atomic<int> calls = 0;
  std::atomic<bool> inHandler = false;
  std::atomic<bool> overlapped = false;
  Result<UserChannelServer> server = UserChannelServer::open(name_, [&](const std::string& request) {
    if (inHandler.exchange(true)) overlapped = true;
    ++calls;
    std::this_thread::sleep_for(1ms);
    inHandler = false;
    return echo(request);
  });
  ASSERT_TRUE(server.ok()) << server.error().text();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(replyTo("turn " + std::to_string(i)), "got turn " + std::to_string(i) + "\n");

  constexpr int kClients = 12;
  constexpr int kEach = 5;
  std::vector<std::string> wrong(kClients);
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        std::string request = "client " + std::to_string(c);
        request += " ask " + std::to_string(i);
        const std::string reply = replyTo(request);
        if (reply != echo(request)) {
          wrong[c] += request;
          wrong[c] += " -> " + reply + "; ";
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(wrong[c], "") << "client " << c;
  EXPECT_EQ(calls, 10 + kClients * kEach);
  EXPECT_FALSE(overlapped) << "the handler ran twice at once";
}

TEST_F(UserChannelTest, ASecondServerOfTheNameIsRefusedWhileTheFirstLives) {
  std::optional<UserChannelServer> first;
  {
    Result<UserChannelServer> opened = UserChannelServer::open(name_, [](const std::string&) { return "first"; });
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    first.emplace(std::move(opened.value()));
  }
  Result<UserChannelServer> second = UserChannelServer::open(name_, [](const std::string&) { return "second"; });
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().text().find("already serves " + first->endpoint()), std::string::npos)
      << second.error().text();
  EXPECT_EQ(replyTo("who"), "first\n");

  first.reset();
  Result<UserChannelServer> third = UserChannelServer::open(name_, [](const std::string&) { return "third"; });
  ASSERT_TRUE(third.ok()) << third.error().text();
  EXPECT_EQ(replyTo("who"), "third\n");
}

TEST_F(UserChannelTest, TheClientRefusesWhatTheChannelCannotCarry) {
  const struct {
    std::string name;
    std::string request;
    std::string error;
  } cases[] = {
      {name_, "two\nlines", "a request over the channel is one line: it holds a line break"},
      {name_, std::string(kUserChannelRequestLimit + 1, 'a'),
       "a request over the channel is at most 4096 bytes, not 4097"},
      {name_, "caf\xe9", "a request over the channel is UTF-8 text: \"caf\\xe9\""},
      {"", "status", "not a channel name: \"\" (letters, digits and '-' only)"},
      {"a/b", "status", "not a channel name: \"a/b\" (letters, digits and '-' only)"},
      {"..", "status", "not a channel name: \"..\" (letters, digits and '-' only)"},
  };
  for (const auto& c : cases) {
    Result<std::optional<std::string>> reply = askUserChannel(c.name, c.request, kAskTimeout);
    EXPECT_EQ(reply.error().text(), c.error);
  }
  Result<UserChannelServer> server = UserChannelServer::open("a b", echo);
  EXPECT_EQ(server.error().text(), "not a channel name: \"a b\" (letters, digits and '-' only)");
}

// A request is one line of at most 4 KiB: anything else is closed
// unanswered, at once, and the server goes on.
TEST_F(UserChannelTest, ARequestTooLongOrNotUtf8IsClosedUnanswered) {
  std::atomic<int> calls = 0;
  Result<UserChannelServer> server = UserChannelServer::open(name_, [&](const std::string& request) {
    ++calls;
    return std::to_string(request.size());
  });
  ASSERT_TRUE(server.ok()) << server.error().text();
  EXPECT_EQ(replyTo(std::string(kUserChannelRequestLimit, 'a')), "4096\n");

  const struct {
    std::string sent;
    std::string reply;
  } cases[] = {
      {std::string(kUserChannelRequestLimit, 'a') + "\n", "4096\n"},
      {std::string(kUserChannelRequestLimit + 1, 'a') + "\n", ""},
      {std::string(16 * kUserChannelRequestLimit, 'a'), ""},
      {"caf\xe9\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.size());
    Result<RawChannelClient> client = RawChannelClient::connect(server.value().endpoint());
    ASSERT_TRUE(client.ok()) << client.error().text();
    const Clock::time_point start = Clock::now();
    // The server may close before all of it is sent.
    client.value().send(c.sent);
    Result<std::string> reply = client.value().readToEnd(10s);
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(reply.value(), c.reply);
    EXPECT_LT(Clock::now() - start, kUserChannelConnectionTimeout / 2);
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(replyTo("more"), "4\n");
}

TEST_F(UserChannelTest, AClientThatSaysNothingIsCutOffAndHoldsNoOneUp) {
  Result<UserChannelServer> server = UserChannelServer::open(name_, echo);
  ASSERT_TRUE(server.ok()) << server.error().text();
  const Clock::time_point start = Clock::now();
  Result<RawChannelClient> silent = RawChannelClient::connect(server.value().endpoint());
  ASSERT_TRUE(silent.ok()) << silent.error().text();
  Result<RawChannelClient> halfway = RawChannelClient::connect(server.value().endpoint());
  ASSERT_TRUE(halfway.ok()) << halfway.error().text();
  ASSERT_FALSE(halfway.value().send("status without its end"));

  EXPECT_EQ(replyTo("meanwhile"), "got meanwhile\n");
  EXPECT_LT(Clock::now() - start, kUserChannelConnectionTimeout / 2);
  for (RawChannelClient* client : {&silent.value(), &halfway.value()}) {
    Result<std::string> reply = client->readToEnd(10s);
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(reply.value(), "");
  }
  const auto took = Clock::now() - start;
  EXPECT_GE(took, kUserChannelConnectionTimeout - 100ms);
  EXPECT_LT(took, kUserChannelConnectionTimeout * 2);
  EXPECT_EQ(replyTo("after"), "got after\n");
}

TEST_F(UserChannelTest, TheRepliesAreLinesWithinTheLimit) {
  std::string lines;
  while (lines.size() < kUserChannelReplyLimit + 100) lines += "123456789\n";
  std::string oneLine;
  while (oneLine.size() < kUserChannelReplyLimit + 100) oneLine += "é";
  const struct {
    std::string reply;  // the handler's
    std::string seen;   // the client's
  } cases[] = {
      {"one line", "one line\n"},
      {"", "\n"},
      {"two\nlines\n", "two\nlines\n"},
      {lines, lines.substr(0, kUserChannelReplyLimit / 10 * 10)},
      {oneLine, oneLine.substr(0, kUserChannelReplyLimit - 2) + "\n"},
  };
  Result<UserChannelServer> server =
      UserChannelServer::open(name_, [&](const std::string& request) { return cases[std::stoi(request)].reply; });
  ASSERT_TRUE(server.ok()) << server.error().text();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string reply = replyTo(std::to_string(i));
    EXPECT_EQ(reply.size(), cases[i].seen.size()) << i;
    EXPECT_TRUE(reply == cases[i].seen) << i;
    EXPECT_TRUE(isValidUtf8(reply)) << i;
  }
}

TEST_F(UserChannelTest, EndingTheServerCutsOffItsClientsAtOnce) {
  std::optional<UserChannelServer> server;
  {
    Result<UserChannelServer> opened = UserChannelServer::open(name_, echo);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    server.emplace(std::move(opened.value()));
  }
  Result<RawChannelClient> silent = RawChannelClient::connect(server->endpoint());
  ASSERT_TRUE(silent.ok()) << silent.error().text();
  Result<RawChannelClient> halfway = RawChannelClient::connect(server->endpoint());
  ASSERT_TRUE(halfway.ok()) << halfway.error().text();
  ASSERT_FALSE(halfway.value().send("status without its end"));
  // Both are in, and in the middle of their requests.
  EXPECT_EQ(replyTo("in"), "got in\n");

  const Clock::time_point start = Clock::now();
  server.reset();
  EXPECT_LT(Clock::now() - start, 500ms);
  for (RawChannelClient* client : {&silent.value(), &halfway.value()}) {
    Result<std::string> reply = client->readToEnd(kUserChannelConnectionTimeout / 2);
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(reply.value(), "");
  }
  Result<std::optional<std::string>> after = ask("status");
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_FALSE(after.value().has_value());
}

}  // namespace
}  // namespace portal
