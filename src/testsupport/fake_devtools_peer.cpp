/*
 * Plays a browser's DevTools endpoint over a real loopback socket and keeps a record of what the
 * client sends. One thread runs an io_context that accepts a client, lets Beast do the opening
 * handshake and then cuts the raw bytes into frames; each frame is recorded, and a complete text
 * message is decoded, recorded and handed to a registered handler or the standard responder. Sends
 * from any thread are posted to that thread, which writes them one at a time from the connection's
 * queue. Records, counters and handlers are shared under mutex_, and each change to the records
 * wakes waiting calls through changed_.
 */
#include "testsupport/fake_devtools_peer.h"

#include <deque>
#include <exception>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "browser/json.h"
#include "testsupport/websocket_frame.h"

namespace portal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// A frame longer than this is taken for a corrupt header rather than
// allocated.
constexpr std::uint64_t kMaxFramePayload = std::uint64_t{256} << 20;

// Control opcodes have bit 3 set: close 0x8, ping 0x9 and pong 0xA give true, continuation 0x0 and
// text 0x1 give false.
bool isControl(std::uint8_t opcode) { return (opcode & 0x8) != 0; }

// Takes any text: when it is not a JSON object only raw is filled, so malformed messages still get
// recorded. A field of the wrong type counts as absent; an id sent as the string "7" leaves id at
// 0.
Command decodeCommand(std::string raw) {
  Command command;
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(raw, ec);
  if (!ec && parsed.is_object()) {
    const auto& object = parsed.get_object();
    if (const auto* id = object.if_contains("id")) {
      if (id->is_int64()) command.id = id->get_int64();
      if (id->is_uint64()) command.id = static_cast<std::int64_t>(id->get_uint64());
    }
    if (const auto* session = object.if_contains("sessionId"); session && session->is_string()) {
      command.sessionId = session->get_string();
    }
    if (const auto* method = object.if_contains("method"); method && method->is_string()) {
      command.method = method->get_string();
    }
    if (const auto* params = object.if_contains("params")) command.params = *params;
  }
  command.raw = std::move(raw);
  return command;
}

// Boost.JSON objects keep insertion order, so the session id comes last, as in
// {"id":5,"result":{},"sessionId":"S1"}. An empty id adds no key at all, as browser-level messages
// have none.
std::string withSession(boost::json::object message, const std::string& sessionId) {
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  return toJson(message);
}

}  // namespace

// Everything that lives on the peer's thread. Only that thread touches a
// Connection; other threads reach it by posting to the io_context.
struct FakeDevToolsPeer::Io {
  // A drop travels through the same queue as the frames, so whatever was queued before it is
  // written before the socket closes.
  struct Outgoing {
    std::string bytes;
    bool drop = false;  // close the socket here instead of writing
  };
  struct Connection {
    explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}
    tcp::socket& socket() { return ws.next_layer(); }
    // Used for the opening handshake only; frames are read and written raw.
    beast::websocket::stream<tcp::socket> ws;
    // The front item stays here while it is being written, because the write refers to its bytes;
    // push_back on a deque does not move existing elements.
    std::deque<Outgoing> outgoing;
    bool writing = false;
    // Goes false once, in endConnection, and never back.
    bool open = true;
    // Set once the handshake response is out; before that, a raw frame would land in the middle of
    // the HTTP exchange.
    bool established = false;
    // Keeps the client's answer to the peer's own close frame from being answered with yet another
    // one.
    bool closeSent = false;
  };

  // The acceptor listens before the thread starts, so the port is known and a client can connect
  // as soon as the constructor returns. Port 0 lets the system pick a free one, so several peers
  // can run side by side.
  explicit Io(FakeDevToolsPeer& peer) : peer(peer), work(asio::make_work_guard(ioc)), acceptor(ioc) {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // An exception that leaves the loop is swallowed and ends accepting; the work guard still
    // keeps run() going.
    asio::co_spawn(ioc, acceptLoop(), [](const std::exception_ptr&) {});
    thread = std::thread([this] { ioc.run(); });
  }

  // Abandons pending reads and queued frames. It must run on a thread other than the peer's, since
  // a thread cannot join itself, and before the members go, since destroying a joinable
  // std::thread terminates the program.
  void stop() {
    ioc.stop();
    if (thread.joinable()) thread.join();
  }

  // Takes the next client only when serve() is done with the last one; until then a second client
  // waits in the listen backlog with its handshake unanswered.
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // A reply is often followed at once by events; don't hold them back.
      socket.set_option(tcp::no_delay(true));
      auto connection = std::make_shared<Connection>(std::move(socket));
      current = connection;
      co_await serve(connection);
      // A write still in flight holds its own reference to the connection.
      current.reset();
    }
  }

  // Reads the HTTP request separately from the WebSocket accept so that it can be recorded first;
  // a request that is then refused is on record too. Failed reads and writes surface as exceptions
  // from co_await, and the catch lets them reach endConnection like a normal return.
  asio::awaitable<void> serve(std::shared_ptr<Connection> c) {
    try {
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      co_await http::async_read(c->socket(), buffer, request, asio::use_awaitable);
      HandshakeRequest record;
      record.method = std::string(request.method_string());
      record.target = std::string(request.target());
      record.version = request.version();
      for (const auto& field : request) {
        record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      peer.recordHandshake(std::move(record));
      c->ws.set_option(beast::websocket::stream_base::decorator(
          [](beast::websocket::response_type& response) { response.erase(http::field::server); }));
      co_await c->ws.async_accept(request, asio::use_awaitable);
      c->established = true;
      {
        // Counted only now, so a test woken by waitForConnection finds its frames accepted by
        // post(). The client may see its handshake finish slightly earlier, and a frame posted in
        // that gap is dropped.
        std::lock_guard lock(peer.mutex_);
        ++peer.connectionsOpened_;
        peer.changed_.notify_all();
      }
      // Bytes that came right behind the request belong to the first frame.
      std::string in = beast::buffers_to_string(buffer.data());
      co_await readFrames(c, in);
    } catch (const std::exception&) {
      // The client went away or broke the protocol; either ends this connection.
    }
    endConnection(c);
  }

  // Runs until a read fails, usually because the socket was closed at either end, or a header
  // announces too much. `in` may hold part of a frame or several frames; `message` collects the
  // fragments of one message across rounds.
  asio::awaitable<void> readFrames(std::shared_ptr<Connection> c, std::string& in) {
    std::string message;
    std::uint8_t messageOpcode = 0;
    for (;;) {
      std::optional<WsFrameHeader> header;
      while (!(header = parseWsFrameHeader(in))) co_await readMore(*c, in);
      // Checked before the length is narrowed to size_t and before any payload is awaited.
      // Returning here makes serve() end the connection.
      if (header->payloadLength > kMaxFramePayload) {
        ADD_FAILURE() << "fake DevTools peer: frame header announces " << header->payloadLength << " bytes";
        co_return;
      }
      // For the unmasked frame 81 02 7B 7D the header takes 2 bytes and the payload 2, so total is
      // 4 and any fifth byte already starts the next frame.
      const std::size_t total = header->headerLength + static_cast<std::size_t>(header->payloadLength);
      while (in.size() < total) co_await readMore(*c, in);
      std::string payload = in.substr(header->headerLength, total - header->headerLength);
      in.erase(0, total);
      if (header->masked) applyWsMask(payload, header->maskKey);
      // Recorded before any reaction, so a client that sees the reaction can rely on the frame
      // being on record. The payload is copied because the switch still needs it.
      peer.recordFrame(ReceivedFrame{header->opcode, header->fin, header->masked, header->reservedBits, payload});

      switch (static_cast<WsOpcode>(header->opcode)) {
        case WsOpcode::close:
          // Only the two status bytes are echoed, not the reason text; an empty payload gives an
          // empty close. When the peer sent its close first, this frame is the answer and just the
          // drop is queued. The drop goes in behind the echo, so the echo is written before the
          // socket closes.
          if (!c->closeSent) {
            c->closeSent = true;
            enqueue(c, {encodeWsServerFrame(header->opcode, true, payload.substr(0, 2))});
          }
          enqueue(c, {"", true});
          break;
        case WsOpcode::ping:
          enqueue(c, {encodeWsServerFrame(static_cast<std::uint8_t>(WsOpcode::pong), true, payload)});
          break;
        case WsOpcode::pong: break;
        case WsOpcode::text:
        case WsOpcode::binary:
          // A new data frame replaces whatever an unfinished message had gathered.
          messageOpcode = header->opcode;
          message = std::move(payload);
          break;
        case WsOpcode::continuation: message += payload; break;
        default: break;  // reserved opcodes are recorded and otherwise ignored
      }
      // Control frames skip this, so a ping between two fragments leaves the message intact:
      // {"id":1, without fin and then "method":"Page.enable"} with fin give one message. Binary
      // messages end here too but are kept only as frames.
      if (!isControl(header->opcode) && header->fin) {
        if (messageOpcode == static_cast<std::uint8_t>(WsOpcode::text)) peer.recordMessage(std::move(message));
        message.clear();
        messageOpcode = 0;
      }
    }
  }

  // Appends at least one byte or throws; the end of the stream arrives as an exception as well,
  // which is how the loops in readFrames stop.
  static asio::awaitable<void> readMore(Connection& c, std::string& in) {
    char chunk[16384];
    std::size_t n = co_await c.socket().async_read_some(asio::buffer(chunk), asio::use_awaitable);
    // cppcheck-suppress missingReturn ; a coroutine may run off its end, as a void function does
    in.append(chunk, n);
  }

  // Any thread: queues `item` on whatever connection is current when the
  // peer's thread gets to it.
  void post(Outgoing item, bool startsClose = false) {
    // Handlers on the peer's thread go through here too, so sends keep their call order. Pongs and
    // close echoes skip this step and enter the queue directly, so one for a frame that is already
    // buffered can overtake a reply posted just before it.
    asio::post(ioc, [this, item = std::move(item), startsClose]() mutable {
      if (!current || !current->established || !current->open) return;
      // Set before the close frame goes out, so the client's answer is recognised as an answer.
      if (startsClose) current->closeSent = true;
      enqueue(current, std::move(item));
    });
  }

  void enqueue(const std::shared_ptr<Connection>& c, Outgoing item) {
    c->outgoing.push_back(std::move(item));
    pump(c);
  }

  // Keeps one write in flight at a time, as overlapping async_write calls on one socket could mix
  // their bytes. Each completion calls it again until the queue is empty; a drop at the front ends
  // the connection, and items behind it are never sent.
  void pump(const std::shared_ptr<Connection>& c) {
    if (c->writing || c->outgoing.empty() || !c->open) return;
    if (c->outgoing.front().drop) {
      endConnection(c);
      return;
    }
    c->writing = true;
    // The captured pointer keeps the socket and the bytes alive until the write completes, even if
    // the accept loop has moved on.
    asio::async_write(c->socket(), asio::buffer(c->outgoing.front().bytes),
                      [this, c](boost::system::error_code ec, std::size_t) {
                        c->writing = false;
                        c->outgoing.pop_front();
                        if (ec) endConnection(c);
                        // The reading side may have ended the connection during the write; it left
                        // the queue alone, so it is emptied here.
                        if (!c->open) {
                          c->outgoing.clear();
                          return;
                        }
                        pump(c);
                      });
  }

  // Reached from the reader, from a failed write and from a drop, often twice for one connection;
  // `open` lets just the first call through. Closing the socket makes a pending read fail, which
  // brings serve() to its end and frees the accept loop for the next client.
  void endConnection(const std::shared_ptr<Connection>& c) {
    if (!c->open) return;
    c->open = false;
    boost::system::error_code ignored;
    c->socket().close(ignored);
    // During a write the front item's bytes are still in use, so the write's completion clears the
    // queue instead.
    if (!c->writing) c->outgoing.clear();
    // A client that never finished its handshake was not counted as opened, so it is not counted
    // as ended.
    if (c->established) peer.recordConnectionEnd();
  }

  FakeDevToolsPeer& peer;
  // Declared ahead of the guard, the acceptor and the connection, which use it and so must be
  // destroyed first.
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  tcp::acceptor acceptor;
  // Written before the thread starts and not changed afterwards, so it is read without a lock.
  unsigned short port = 0;
  std::shared_ptr<Connection> current;
  std::thread thread;
};

// io_ is the last member, so the mutex, the condition variable and the records exist before the
// thread that uses them starts.
FakeDevToolsPeer::FakeDevToolsPeer() : io_(std::make_unique<Io>(*this)) {}

FakeDevToolsPeer::~FakeDevToolsPeer() { io_->stop(); }

std::string FakeDevToolsPeer::url() const {
  return "ws://127.0.0.1:" + std::to_string(io_->port) + "/devtools/browser/fake-id";
}

unsigned short FakeDevToolsPeer::port() const { return io_->port; }

std::thread::native_handle_type FakeDevToolsPeer::nativeThread() const { return io_->thread.native_handle(); }

// Replaces an earlier handler for the same method.
void FakeDevToolsPeer::on(std::string method, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[std::move(method)] = std::move(handler);
}

void FakeDevToolsPeer::setDefaultResponder(bool enabled) {
  std::lock_guard lock(mutex_);
  defaultResponder_ = enabled;
}

// Echoes the id as decoded. The keys go in as id, result, sessionId, and tests compare the
// resulting text literally.
void FakeDevToolsPeer::reply(const Command& command, boost::json::value result) {
  boost::json::object message;
  message["id"] = command.id;
  message["result"] = std::move(result);
  sendText(withSession(std::move(message), command.sessionId));
}

void FakeDevToolsPeer::replyError(const Command& command, std::int64_t code, std::string message) {
  boost::json::object body;
  body["id"] = command.id;
  body["error"] = boost::json::object{{"code", code}, {"message", message}};
  sendText(withSession(std::move(body), command.sessionId));
}

void FakeDevToolsPeer::event(const std::string& method, boost::json::value params, const std::string& sessionId) {
  boost::json::object message;
  message["method"] = method;
  message["params"] = std::move(params);
  sendText(withSession(std::move(message), sessionId));
}

// The text is not checked, so malformed JSON can be sent on purpose.
void FakeDevToolsPeer::sendText(std::string_view raw) {
  sendFrame(static_cast<std::uint8_t>(WsOpcode::text), true, raw);
}

void FakeDevToolsPeer::sendBinary(std::string_view data) {
  sendFrame(static_cast<std::uint8_t>(WsOpcode::binary), true, data);
}

void FakeDevToolsPeer::sendPing(std::string_view payload) {
  sendFrame(static_cast<std::uint8_t>(WsOpcode::ping), true, payload);
}

// Encodes on the caller's thread, so the payload need not outlive the call.
void FakeDevToolsPeer::sendFrame(std::uint8_t opcode, bool fin, std::string_view payload) {
  io_->post({encodeWsServerFrame(opcode, fin, payload)});
}

void FakeDevToolsPeer::closeConnection() {
  // Big-endian status code: 0x03 * 256 + 0xE8 = 768 + 232 = 1000.
  const std::string normalClosure("\x03\xE8", 2);  // status 1000
  io_->post({encodeWsServerFrame(static_cast<std::uint8_t>(WsOpcode::close), true, normalClosure)}, true);
}

void FakeDevToolsPeer::dropConnection() { io_->post({"", true}); }

void FakeDevToolsPeer::answer(const Command& command) {
  if (command.method.empty()) return;
  Handler handler;
  bool standard;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied and then run without the lock, because it may call reply(), on() or
    // the recording getters, and those that lock mutex_ would deadlock on it.
    if (auto it = handlers_.find(command.method); it != handlers_.end()) handler = it->second;
    standard = defaultResponder_;
  }
  if (handler) {
    // Uncaught, the exception would reach serve() and end the connection without a word; here it
    // fails the test and the connection goes on.
    try {
      handler(command, *this);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "fake DevTools peer: handler for " << command.method << " threw: " << e.what();
    }
    return;
  }
  // Id 0 stands for a message without an id, which no reply could be matched to.
  if (!standard || command.id == 0) return;

  // With a session id the same method falls through to the plain {} below and announces no target.
  if (command.method == "Target.setDiscoverTargets" && command.sessionId.empty()) {
    reply(command, boost::json::object{});
    event("Target.targetCreated", boost::json::object{{"targetInfo", boost::json::object{{"targetId", "T1"},
                                                                                         {"type", "page"},
                                                                                         {"title", "about:blank"},
                                                                                         {"url", "about:blank"},
                                                                                         {"attached", false},
                                                                                         {"canAccessOpener", false},
                                                                                         {"browserContextId", "B1"}}}});
  } else if (command.method == "Target.attachToTarget") {
    reply(command, boost::json::object{{"sessionId", "S1"}});
  } else if (command.method == "Runtime.evaluate") {
    reply(command, boost::json::object{{"result", boost::json::object{{"type", "object"}, {"className", "Window"}}}});
  } else {
    reply(command, boost::json::object{});
  }
}

// Later connections do not overwrite the first request.
void FakeDevToolsPeer::recordHandshake(HandshakeRequest request) {
  std::lock_guard lock(mutex_);
  if (!handshake_) handshake_ = std::move(request);
  changed_.notify_all();
}

void FakeDevToolsPeer::recordConnectionEnd() {
  std::lock_guard lock(mutex_);
  ++connectionsEnded_;
  changed_.notify_all();
}

void FakeDevToolsPeer::recordFrame(ReceivedFrame frame) {
  std::lock_guard lock(mutex_);
  frames_.push_back(std::move(frame));
  changed_.notify_all();
}

// The command is stored before it is answered, so a client holding the answer finds it in the
// records. The lock is released in between because answer() takes it again.
void FakeDevToolsPeer::recordMessage(std::string raw) {
  Command command = decodeCommand(std::move(raw));
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
    changed_.notify_all();
  }
  answer(command);
}

// Like the other getters, returns a copy made under the lock, so the caller can go through it
// while the peer keeps recording.
std::optional<HandshakeRequest> FakeDevToolsPeer::handshake() const {
  std::lock_guard lock(mutex_);
  return handshake_;
}

int FakeDevToolsPeer::connectionCount() const {
  std::lock_guard lock(mutex_);
  return connectionsOpened_;
}

std::vector<std::string> FakeDevToolsPeer::receivedMessages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& command : commands_) out.push_back(command.raw);
  return out;
}

std::vector<Command> FakeDevToolsPeer::receivedCommands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> FakeDevToolsPeer::receivedMethods() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& command : commands_) out.push_back(command.method);
  return out;
}

std::vector<ReceivedFrame> FakeDevToolsPeer::receivedFrames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

// Control frames must be masked and have clear reserved bits as well; they are exempt only from
// the text and fin checks. Text split in two fails on its first frame, where fin is false.
bool FakeDevToolsPeer::allFramesWereSingleMaskedText() const {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) return false;
  for (const auto& frame : frames_) {
    if (!frame.masked || frame.reservedBits != 0) return false;
    if (isControl(frame.opcode)) continue;
    if (frame.opcode != static_cast<std::uint8_t>(WsOpcode::text) || !frame.fin) return false;
  }
  return true;
}

// The predicate runs with mutex_ held, so it reads the members directly and must not call the
// locking getters. A condition that already holds returns at once, so nothing recorded before the
// call is missed.
template <class Pred>
bool FakeDevToolsPeer::waitUntil(std::chrono::milliseconds timeout, Pred pred) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, pred);
}

// The counters only grow, so after a first connection this holds for good and cannot be used to
// wait for a second; waitForDisconnect behaves alike.
bool FakeDevToolsPeer::waitForConnection(std::chrono::milliseconds timeout) const {
  return waitUntil(timeout, [this] { return connectionsOpened_ > 0; });
}

bool FakeDevToolsPeer::waitForDisconnect(std::chrono::milliseconds timeout) const {
  return waitUntil(timeout, [this] { return connectionsEnded_ > 0; });
}

// Counts from the peer's start, not from this call.
bool FakeDevToolsPeer::waitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
  return waitUntil(timeout, [this, count] { return commands_.size() >= count; });
}

bool FakeDevToolsPeer::waitForMethod(const std::string& method, std::chrono::milliseconds timeout) const {
  return waitUntil(timeout, [this, &method] {
    for (const auto& command : commands_) {
      if (command.method == method) return true;
    }
    return false;
  });
}

}  // namespace portal
