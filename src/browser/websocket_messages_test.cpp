#include "browser/websocket_messages.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/in_memory_websocket.h"
#include "testsupport/websocket_frame.h"

namespace portal {
namespace {

constexpr std::uint8_t kText = 0x1, kBinary = 0x2, kContinuation = 0x0, kPing = 0x9;

// What the reader makes of `bytes` from the browser, followed by the end of
// the connection: the messages read, then the failure that ended reading.
std::vector<std::string> readAll(const std::string& bytes) {
  InMemoryWebSocket connection;
  EXPECT_TRUE(connection.ready);
  useDevToolsMessageOptions(connection.program);
  connection.browserSends(bytes, true);
  std::vector<std::string> outcomes;
  boost::beast::flat_buffer buffer;
  std::function<void()> readNext = [&] {
    asyncReadTextMessage(connection.program, buffer, [&](Result<std::string> message) {
      outcomes.push_back(message.ok() ? message.value() : "failure: " + message.error().text());
      if (message.ok()) readNext();
    });
  };
  readNext();
  connection.io.run();
  return outcomes;
}

TEST(WebSocketMessagesTest, ReadsTextMessagesWholeAndStopsAtTheFirstFailure) {
  const std::string notText = "failure: invalid websocket message";
  const struct {
    std::string what;
    std::string bytes;
    std::vector<std::string> outcomes;
  } cases[] = {
      {"two messages", encodeWsServerFrame(kText, true, "{}") + encodeWsServerFrame(kText, true, "[1]"), {"{}", "[1]"}},
      {"fragments joined, a ping between them skipped",
       encodeWsServerFrame(kText, false, "ab") + encodeWsServerFrame(kPing, true, "") +
           encodeWsServerFrame(kContinuation, true, "c"),
       {"abc"}},
      {"a binary message",
       encodeWsServerFrame(kBinary, true, "{}") + encodeWsServerFrame(kText, true, "{}"),
       {notText}},
      {"a message larger than one piece",
       encodeWsServerFrame(kText, true, std::string(3 * kMessagePieceSize, 'x')),
       {std::string(3 * kMessagePieceSize, 'x')}},
  };
  // Reading that does not fail before ends with the connection's end.
  const std::string connectionEnd = readAll("").back();
  for (const auto& c : cases) {
    std::vector<std::string> expected = c.outcomes;
    if (expected.back() != notText) expected.push_back(connectionEnd);
    EXPECT_EQ(readAll(c.bytes), expected) << c.what;
  }
}

// Found by fuzzing: a frame header that announced 2^62 bytes made the
// reader ask for that much memory at once, which ended the program.
TEST(WebSocketMessagesTest, AnAnnouncedLengthAllocatesNothingUntilTheBytesArrive) {
  std::string header = "\x81\x7f";
  for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((std::uint64_t{1} << 62) >> shift));
  const std::vector<std::string> outcomes = readAll(header + "only a few bytes");
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].rfind("failure: ", 0), 0u) << outcomes[0];
}

TEST(WebSocketMessagesTest, TheRoomOfAnOutsizedMessageIsGivenBackAfterIt) {
  InMemoryWebSocket connection;
  ASSERT_TRUE(connection.ready);
  useDevToolsMessageOptions(connection.program);
  const std::string big(2 * kKeptBufferCapacity, 'x');
  connection.browserSends(encodeWsServerFrame(kText, true, big) + encodeWsServerFrame(kText, true, "{}"), false);
  boost::beast::flat_buffer buffer;
  std::vector<std::size_t> roomAfter;
  std::vector<std::size_t> sizes;
  std::function<void()> readNext = [&] {
    asyncReadTextMessage(connection.program, buffer, [&](Result<std::string> message) {
      if (!message.ok()) return;
      sizes.push_back(message.value().size());
      roomAfter.push_back(buffer.capacity());
      if (sizes.size() < 2) readNext();
    });
  };
  readNext();
  connection.io.run();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{big.size(), 2}));
  ASSERT_EQ(roomAfter.size(), 2u);
  EXPECT_LE(roomAfter[0], kKeptBufferCapacity);
  // A small message keeps its room for the next one.
  EXPECT_GT(roomAfter[1], 0u);
}

}  // namespace
}  // namespace portal
