#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

namespace portal {

// One message the client sent, as text and as its envelope. Fields that the
// message lacks are left empty (id 0, params null).
struct Command {
  std::int64_t id = 0;
  std::string sessionId;
  std::string method;
  boost::json::value params;
  std::string raw;
};

// The client's opening handshake request.
struct HandshakeRequest {
  std::string method;
  std::string target;
  unsigned version = 0;                                      // 11 for HTTP/1.1
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
};

// One frame the client sent, as it was on the wire (payload unmasked).
struct ReceivedFrame {
  std::uint8_t opcode = 0;
  bool fin = false;
  bool masked = false;
  std::uint8_t reservedBits = 0;
  std::string payload;
};

// A scripted stand-in for a browser's DevTools WebSocket endpoint, for tests
// that check the wire traffic exactly. It listens on 127.0.0.1 and serves
// one connection at a time on a thread of its own, where handlers run too.
// The WebSocket framing is its own, so that every received frame can be
// recorded as it was and any frame can be sent. Sends are queued in call
// order and go out on the current connection; with no connection open they
// are dropped. Any thread may call it, handlers included.
class FakeDevToolsPeer {
 public:
  using Handler = std::function<void(const Command&, FakeDevToolsPeer&)>;

  FakeDevToolsPeer();
  // Stops the thread; an open connection is dropped.
  ~FakeDevToolsPeer();
  FakeDevToolsPeer(const FakeDevToolsPeer&) = delete;
  FakeDevToolsPeer& operator=(const FakeDevToolsPeer&) = delete;

  // "ws://127.0.0.1:PORT/devtools/browser/fake-id"
  std::string url() const;
  unsigned short port() const;
  // The thread that serves the peer, so that a benchmark can tell its CPU
  // time from the client's.
  std::thread::native_handle_type nativeThread() const;

  // Scripting. A handler registered for a method takes over its commands
  // from the standard responder; a handler that sends nothing leaves the
  // command unanswered. With the standard responder off, commands without
  // a handler get no answer. The standard responder (on at first) answers
  // like a browser with one blank tab:
  //   browser-level Target.setDiscoverTargets: {} and then the event
  //     Target.targetCreated for page target "T1";
  //   Target.attachToTarget: {"sessionId":"S1"};
  //   Runtime.evaluate: {"result":{"type":"object","className":"Window"}};
  //   anything else: {}.
  void on(std::string method, Handler handler);
  void setDefaultResponder(bool enabled);

  // Sending. A reply or error carries the command's id and, when it had
  // one, its session id.
  void reply(const Command& command, boost::json::value result);
  void replyError(const Command& command, std::int64_t code, std::string message);
  void event(const std::string& method, boost::json::value params, const std::string& sessionId = "");
  void sendText(std::string_view raw);
  void sendBinary(std::string_view data);
  void sendPing(std::string_view payload = "");
  // Any single frame, for fragmented messages and interleaved control frames.
  void sendFrame(std::uint8_t opcode, bool fin, std::string_view payload);
  // A close frame with status 1000; the connection ends once the client
  // answers it or closes the socket.
  void closeConnection();
  // Closes the socket without a closing handshake.
  void dropConnection();

  // Recording: everything the client sent, in arrival order.
  std::optional<HandshakeRequest> handshake() const;  // of the first connection
  int connectionCount() const;
  std::vector<std::string> receivedMessages() const;  // whole text messages
  std::vector<Command> receivedCommands() const;      // the same, decoded
  std::vector<std::string> receivedMethods() const;
  std::vector<ReceivedFrame> receivedFrames() const;  // control frames included
  // Every frame was masked, and every data frame carried a whole text
  // message (control frames do not count against it). False when no
  // frame came at all.
  bool allFramesWereSingleMaskedText() const;

  // Waits up to `timeout`; true once the condition holds.
  bool waitForConnection(std::chrono::milliseconds timeout) const;
  bool waitForDisconnect(std::chrono::milliseconds timeout) const;  // a connection has ended
  bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout) const;
  bool waitForMethod(const std::string& method, std::chrono::milliseconds timeout) const;

 private:
  struct Io;

  void answer(const Command& command);
  void recordHandshake(HandshakeRequest request);
  void recordConnectionEnd();
  void recordFrame(ReceivedFrame frame);
  void recordMessage(std::string raw);
  template <class Pred>
  bool waitUntil(std::chrono::milliseconds timeout, Pred pred) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<HandshakeRequest> handshake_;
  int connectionsOpened_ = 0;
  int connectionsEnded_ = 0;
  std::vector<ReceivedFrame> frames_;
  std::vector<Command> commands_;
  std::map<std::string, Handler> handlers_;
  bool defaultResponder_ = true;

  std::unique_ptr<Io> io_;
};

}  // namespace portal
