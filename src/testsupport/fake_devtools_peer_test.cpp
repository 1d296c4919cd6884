/*
 * Checks the fake DevTools peer from the outside by connecting Beast's WebSocket client to it over
 * loopback. Each test starts its own peer and client, sends text or raw frames, and compares both
 * what comes back and what the peer recorded. The peer works on its own thread, so a test first
 * reads an answer or uses a waitFor call before it looks at the records, and it waits for the
 * connection before sending from the peer unprompted.
 */
#include "testsupport/fake_devtools_peer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace portal {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;

// An upper bound only: waits and reads return as soon as they have what they need, so a passing
// test does not spend this time.
constexpr auto kWait = 5s;

// A plain client for the peer, with every read bounded so that a fault in
// the peer fails the test instead of hanging it. The test thread only.
class Client {
 public:
  // Blocks until the handshake is done and throws if it fails. The peer may count the connection a
  // moment after this returns.
  explicit Client(unsigned short port) : ws_(ioc_) {
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    // Only the headers the handshake needs, so the recording can be compared exactly.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/devtools/browser/fake-id");
  }

  // Beast masks client frames and sends text by default; the messages here are short enough to go
  // out as one frame each.
  void send(const std::string& text) { ws_.write(asio::buffer(text)); }

  struct Message {
    std::string data;
    bool text = false;
    beast::error_code error;
  };
  // Runs the io_context for this one read. During it Beast also answers pings and close frames, so
  // the peer gets its pong or closing answer only while a test is reading.
  Message read() {
    beast::flat_buffer buffer;
    Message message;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
      message.error = ec;
      done = true;
    });
    // A context that ran out of work in an earlier read stays stopped until it is restarted.
    ioc_.restart();
    ioc_.run_for(kWait);
    if (!done) {
      // The pending handler refers to the locals above, so the socket is closed to cancel the read
      // and the context runs until the handler has finished. Its own error is then replaced, so
      // that callers can tell a timeout from a lost connection.
      ws_.next_layer().close();
      ioc_.restart();
      ioc_.run();
      message.error = asio::error::timed_out;
      return message;
    }
    message.data = beast::buffers_to_string(buffer.data());
    message.text = ws_.got_text();
    return message;
  }

  websocket::stream<asio::ip::tcp::socket>& stream() { return ws_; }

 private:
  asio::io_context ioc_;
  websocket::stream<asio::ip::tcp::socket> ws_;
};

TEST(FakeDevToolsPeerTest, RecordsTheHandshakeRequest) {
  FakeDevToolsPeer peer;
  EXPECT_EQ(peer.url(), "ws://127.0.0.1:" + std::to_string(peer.port()) + "/devtools/browser/fake-id");
  Client client(peer.port());
  // The request is recorded before the handshake is answered, but the connection is counted after
  // it, so the count checked at the end needs this wait.
  ASSERT_TRUE(peer.waitForConnection(kWait));

  auto handshake = peer.handshake();
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->method, "GET");
  EXPECT_EQ(handshake->target, "/devtools/browser/fake-id");
  EXPECT_EQ(handshake->version, 11u);
  // Names are compared in the order sent; the list would have a User-Agent entry too if Client did
  // not erase it.
  std::vector<std::string> names;
  for (const auto& [name, value] : handshake->headers) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key", "Sec-WebSocket-Version"}));
  EXPECT_EQ(handshake->headers[0].second, "127.0.0.1:" + std::to_string(peer.port()));
  // Index 4 is Sec-WebSocket-Version, and 13 is the version that the WebSocket standard fixes.
  EXPECT_EQ(handshake->headers[4].second, "13");
  EXPECT_EQ(peer.connectionCount(), 1);
}

TEST(FakeDevToolsPeerTest, StandardResponderAnswersTheStartUpConversation) {
  FakeDevToolsPeer peer;
  Client client(peer.port());

  client.send(R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})");
  // The texts are compared literally, so the order of the keys counts as well as their values. The
  // reply has to come before the event.
  EXPECT_EQ(client.read().data, R"({"id":1,"result":{}})");
  auto created = boost::json::parse(client.read().data);
  EXPECT_EQ(created.at("method"), "Target.targetCreated");
  EXPECT_EQ(created.at("params").at("targetInfo").at("targetId"), "T1");
  EXPECT_EQ(created.at("params").at("targetInfo").at("type"), "page");
  EXPECT_FALSE(created.as_object().contains("sessionId"));

  client.send(R"({"id":2,"method":"Target.attachToTarget","params":{"targetId":"T1","flatten":true}})");
  EXPECT_EQ(client.read().data, R"({"id":2,"result":{"sessionId":"S1"}})");
  client.send(R"({"id":3,"sessionId":"S1","method":"Runtime.evaluate","params":{"expression":"self"}})");
  EXPECT_EQ(client.read().data,
            R"({"id":3,"result":{"result":{"type":"object","className":"Window"}},"sessionId":"S1"})");
  // On the tab, discovery is just acknowledged.
  client.send(R"({"id":4,"sessionId":"S1","method":"Target.setDiscoverTargets","params":{"discover":true}})");
  EXPECT_EQ(client.read().data, R"({"id":4,"result":{},"sessionId":"S1"})");
  client.send(R"({"id":5,"sessionId":"S1","method":"Page.enable"})");
  EXPECT_EQ(client.read().data, R"({"id":5,"result":{},"sessionId":"S1"})");

  // No wait is needed: the peer records a command before answering it, and all five answers have
  // been read.
  EXPECT_EQ(peer.receivedMethods(),
            (std::vector<std::string>{"Target.setDiscoverTargets", "Target.attachToTarget", "Runtime.evaluate",
                                      "Target.setDiscoverTargets", "Page.enable"}));
  auto commands = peer.receivedCommands();
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[2].id, 3);
  EXPECT_EQ(commands[2].sessionId, "S1");
  EXPECT_EQ(commands[2].params.at("expression"), "self");
  // Page.enable was sent without params, which decodes to null rather than to an empty object.
  EXPECT_TRUE(commands[4].params.is_null());
  EXPECT_EQ(peer.receivedMessages()[4], R"({"id":5,"sessionId":"S1","method":"Page.enable"})");
  EXPECT_TRUE(peer.allFramesWereSingleMaskedText());
}

TEST(FakeDevToolsPeerTest, HandlersOverrideTheStandardResponder) {
  FakeDevToolsPeer peer;
  peer.on("Network.enable",
          [](const Command& command, FakeDevToolsPeer& p) { p.replyError(command, -32000, "Not allowed"); });
  peer.on("Page.navigate", [](const Command&, FakeDevToolsPeer&) {});  // never answered
  // Sends its event ahead of the reply, and the two reads below expect that same order.
  peer.on("Page.reload", [](const Command& command, FakeDevToolsPeer& p) {
    p.event("Page.loadEventFired", boost::json::object{{"timestamp", 1.5}}, command.sessionId);
    p.reply(command, boost::json::object{{"ok", true}});
  });
  Client client(peer.port());

  client.send(R"({"id":1,"sessionId":"S1","method":"Network.enable","params":{}})");
  EXPECT_EQ(client.read().data, R"({"id":1,"error":{"code":-32000,"message":"Not allowed"},"sessionId":"S1"})");
  // The unanswered command shows by the next answer being the reload's.
  client.send(R"({"id":2,"sessionId":"S1","method":"Page.navigate","params":{"url":"about:blank"}})");
  client.send(R"({"id":3,"sessionId":"S1","method":"Page.reload"})");
  EXPECT_EQ(client.read().data, R"({"method":"Page.loadEventFired","params":{"timestamp":1.5},"sessionId":"S1"})");
  EXPECT_EQ(client.read().data, R"({"id":3,"result":{"ok":true},"sessionId":"S1"})");

  // All earlier answers have been read, so the switch affects only what follows. Command 4 has no
  // handler and stays unanswered, while command 5 still reaches its handler; reading 5 next shows
  // both.
  peer.setDefaultResponder(false);
  client.send(R"({"id":4,"method":"Browser.getVersion"})");
  client.send(R"({"id":5,"sessionId":"S1","method":"Network.enable","params":{}})");
  EXPECT_EQ(client.read().data, R"({"id":5,"error":{"code":-32000,"message":"Not allowed"},"sessionId":"S1"})");
}

TEST(FakeDevToolsPeerTest, SendsFramesOfAnyKindFromTheTestThread) {
  FakeDevToolsPeer peer;
  Client client(peer.port());
  // Without this wait the peer could drop the frame below, as it sends nothing before it regards
  // the connection as established.
  ASSERT_TRUE(peer.waitForConnection(kWait));

  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end.
  peer.sendBinary(std::string("\x00\xFF", 2));
  Client::Message binary = client.read();
  EXPECT_FALSE(binary.text);
  EXPECT_EQ(binary.data, std::string("\x00\xFF", 2));

  // A text message in two fragments with a ping between them; the client
  // library answers the ping with a pong.
  peer.sendFrame(0x1, false, R"({"method":"A",)");
  peer.sendPing("p");
  peer.sendFrame(0x0, true, R"("params":{}})");
  Client::Message joined = client.read();
  EXPECT_TRUE(joined.text);
  EXPECT_EQ(joined.data, R"({"method":"A","params":{}})");
  client.send("{}");  // the pong is surely recorded once this message is
  // An empty object has no method, so it is recorded but not answered, and the read after
  // closeConnection() meets the close frame first.
  ASSERT_TRUE(peer.waitForMessages(1, kWait));
  auto frames = peer.receivedFrames();
  // The pong and the text message; frames sent by the peer are not recorded.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].opcode, 0xA);
  EXPECT_EQ(frames[0].payload, "p");
  EXPECT_TRUE(peer.allFramesWereSingleMaskedText());

  peer.closeConnection();
  // This read also sends the client's closing answer, upon which the peer drops the socket and the
  // wait below can succeed.
  Client::Message closed = client.read();
  EXPECT_EQ(closed.error, websocket::error::closed);
  EXPECT_EQ(client.stream().reason().code, websocket::close_code::normal);
  EXPECT_TRUE(peer.waitForDisconnect(kWait));
}

TEST(FakeDevToolsPeerTest, RecordsFragmentedAndUnmaskedFramesAsSuch) {
  FakeDevToolsPeer peer;
  Client client(peer.port());
  // The first call sends a text frame without fin, the second a continuation frame with it. The
  // library masks both, so only the split makes the last check of this half false.
  client.stream().write_some(false, asio::buffer(std::string(R"({"id":1,)")));
  client.stream().write_some(true, asio::buffer(std::string(R"("method":"Page.enable"})")));
  ASSERT_TRUE(peer.waitForMessages(1, kWait));
  EXPECT_EQ(peer.receivedMessages(), (std::vector<std::string>{R"({"id":1,"method":"Page.enable"})"}));
  EXPECT_EQ(peer.receivedFrames().size(), 2u);
  EXPECT_FALSE(peer.allFramesWereSingleMaskedText());

  // An unmasked frame, written past the client library.
  FakeDevToolsPeer second;
  Client raw(second.port());
  // 0x81 is the fin bit with opcode 1 (text); 0x02 is a length of 2 with the mask bit clear; the
  // two braces are the payload. The frame is whole text, so the missing mask alone makes the final
  // check false.
  const std::string unmasked = "\x81\x02{}";
  asio::write(raw.stream().next_layer(), asio::buffer(unmasked));
  ASSERT_TRUE(second.waitForMessages(1, kWait));
  ASSERT_EQ(second.receivedFrames().size(), 1u);
  EXPECT_FALSE(second.receivedFrames()[0].masked);
  EXPECT_FALSE(second.allFramesWereSingleMaskedText());
}

TEST(FakeDevToolsPeerTest, DropConnectionEndsItWithoutAClosingHandshake) {
  FakeDevToolsPeer peer;
  Client client(peer.port());
  client.send(R"({"id":1,"method":"Page.enable"})");
  ASSERT_TRUE(peer.waitForMessages(1, kWait));
  // Takes the answer off the stream, so that the next read can meet nothing but the lost
  // connection.
  EXPECT_EQ(client.read().data, R"({"id":1,"result":{}})");
  peer.dropConnection();
  Client::Message lost = client.read();
  EXPECT_TRUE(lost.error);
  // The error `closed` would mean that a close frame had arrived, and `timed_out` that the peer
  // had left the socket open.
  EXPECT_NE(lost.error, websocket::error::closed);
  EXPECT_NE(lost.error, asio::error::timed_out);
  EXPECT_TRUE(peer.waitForDisconnect(kWait));
}

}  // namespace
}  // namespace portal
