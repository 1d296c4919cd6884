/*
 * Implements the DevTools WebSocket on Boost.Beast, with one io_context that is driven first by
 * the dialing thread and then by the connection's own I/O thread. Opening parses the URL, then
 * resolves, connects and shakes hands by running the loop in place until a result is known. After
 * start(), a chain of reads hands each message to the handler, while sends and closes from other
 * threads are posted to the loop. That posting is what lets the outbox, the closed flag and the
 * socket go without a lock.
 */
#include "browser/devtools_connection.h"

#include <deque>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "browser/websocket_messages.h"
#include "core/owned_thread.h"

namespace portal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

struct WsUrl {
  std::string host;
  std::string port;
  std::string target;
};

Result<WsUrl> parseWsUrl(const std::string& url) {
  const std::string scheme = "ws://";
  if (url.compare(0, scheme.size(), scheme) != 0) return Error::make("malformed ws or wss URL");
  std::string rest = url.substr(scheme.size());
  WsUrl out;
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  out.target = slash == std::string::npos ? "/" : rest.substr(slash);
  std::string hostPart = authority;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return Error::make("malformed ws or wss URL");
    // The brackets are dropped because the resolver takes the bare address; hostHeader puts them
    // back.
    out.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') out.port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    out.host = authority.substr(0, colon);
    if (colon != std::string::npos) out.port = authority.substr(colon + 1);
  }
  if (out.port.empty()) out.port = "80";
  if (out.host.empty()) return Error::make("malformed ws or wss URL");
  return out;
}

Error fromBeast(const beast::error_code& ec) { return Error::make(ec.message()); }

class BeastConnection final : public DevToolsConnection, public std::enable_shared_from_this<BeastConnection> {
 public:
  BeastConnection() : ws_(io_) {}

  Error open(const std::string& url, std::chrono::milliseconds budget) {
    auto parsed = parseWsUrl(url);
    if (!parsed.ok()) return parsed.error();
    const WsUrl& u = parsed.value();
    // would_block stands for "not finished yet": the loop below runs until a handler overwrites it
    // with success or a real error.
    beast::error_code result = asio::error::would_block;
    // Only the headers the handshake needs: no User-Agent, no Origin.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    beast::get_lowest_layer(ws_).expires_after(budget);
    tcp::resolver resolver(io_);
    resolver.async_resolve(u.host, u.port, [&](beast::error_code ec, const tcp::resolver::results_type& endpoints) {
      if (ec) {
        result = ec;
        return;
      }
      beast::get_lowest_layer(ws_).async_connect(endpoints, [&](beast::error_code ec2, const tcp::endpoint&) {
        if (ec2) {
          result = ec2;
          return;
        }
        ws_.async_handshake(hostHeader(u), u.target, [&](beast::error_code ec3) { result = ec3; });
      });
    });
    // The resolver's deadline is the stream's; run until the handshake is done.
    asio::steady_timer guard(io_, budget);
    // The stream's own expiry does not cover the name lookup, so this timer cancels whichever
    // stage is under way. The cancelled operation then reports an error, which ends the wait.
    guard.async_wait([&](beast::error_code ec) {
      if (!ec && result == asio::error::would_block) {
        resolver.cancel();
        beast::get_lowest_layer(ws_).cancel();
      }
    });
    while (result == asio::error::would_block && io_.run_one() > 0) {
    }
    guard.cancel();
    // The handlers refer to locals of this function, so the cancelled timer's handler must run
    // before it returns. Running out of work leaves the context stopped, and without the restart
    // the I/O thread's run() would return at once.
    io_.run();
    io_.restart();
    if (result) return fromBeast(result);
    // Otherwise the opening's deadline would still apply to later reads and writes and cut off a
    // healthy connection.
    beast::get_lowest_layer(ws_).expires_never();
    // Commands are small and each waits for its reply: send them at once.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    useDevToolsMessageOptions(ws_);
    return Error();
  }

  void start(MessageHandler onMessage, ClosedHandler onClosed) override {
    onMessage_ = std::move(onMessage);
    onClosed_ = std::move(onClosed);
    auto self = shared_from_this();
    asio::post(io_, [self] { self->readNext(); });
    auto work = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor());
    // Keeps run() from returning for lack of work; close() and fail() drop it so that the thread
    // can finish.
    work_ = work;
    // The I/O thread holds the connection alive; it ends after the socket is
    // closed, which a stop request does.
    ioThread_ = OwnedThread(Context::background(), [self](const Context& stop) {
      const Context::EndCallback closeOnStop(stop, [&self] { self->close(); });
      self->io_.run();
    });
  }

  void end() override {
    close();
    ioThread_.end();
  }

  void send(std::string text, std::function<void(Error)> written) override {
    auto self = shared_from_this();
    asio::post(io_, [self, text = std::move(text), written = std::move(written)]() mutable {
      self->outbox_.push_back({std::move(text), std::move(written)});
      // A message stays at the front until its write completes, so a size of one means no write is
      // in flight. With A being written, B makes the size two and waits for A's completion to
      // start it; Beast allows only one write at a time.
      if (self->outbox_.size() == 1) self->writeNext();
    });
  }

  void close() override {
    auto self = shared_from_this();
    asio::post(io_, [self] {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws_).close();
      self->work_.reset();
    });
  }

 private:
  struct Outgoing {
    std::string text;
    std::function<void(Error)> written;
  };

  // Rebuilds the authority with the port always present: "::1" and "9222" become "[::1]:9222".
  static std::string hostHeader(const WsUrl& u) {
    bool v6 = u.host.find(':') != std::string::npos;
    return (v6 ? "[" + u.host + "]" : u.host) + ":" + u.port;
  }

  void readNext() {
    auto self = shared_from_this();
    asyncReadTextMessage(ws_, buffer_, [self](Result<std::string> message) {
      if (!message.ok()) {
        self->fail(message.error());
        return;
      }
      self->onMessage_(std::move(message.value()));
      if (!self->closed_) self->readNext();
    });
  }

  void writeNext() {
    auto self = shared_from_this();
    // The buffer points into the front element without copying it. Appending to a deque leaves
    // references to its elements valid, so sends may queue more during the write.
    ws_.async_write(asio::buffer(outbox_.front().text), [self](beast::error_code ec, std::size_t) {
      Outgoing done = std::move(self->outbox_.front());
      self->outbox_.pop_front();
      if (done.written) done.written(ec ? fromBeast(ec) : Error());
      // Goes on even after a failed write, so each queued message gets its own outcome.
      if (!self->outbox_.empty()) self->writeNext();
    });
  }

  // Reached from a failed read, whether the peer or close() caused it; the flag keeps onClosed_ to
  // a single call.
  void fail(Error why) {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    work_.reset();
    // Writes still queued never reach the browser; their callers learn of it
    // through the end of the session.
    if (onClosed_) onClosed_(std::move(why));
  }

  // Declared before ws_, which is constructed from it and must be destroyed first.
  asio::io_context io_{1};
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> outbox_;
  MessageHandler onMessage_;
  ClosedHandler onClosed_;
  std::shared_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  bool closed_ = false;
  OwnedThread ioThread_;
};

}  // namespace

// The opening runs on the calling thread and blocks it for the handshake; no messages are read
// until start(). The object is made as a shared_ptr because its later calls use
// shared_from_this().
Result<std::shared_ptr<DevToolsConnection>> DevToolsConnection::dial(const std::string& url,
                                                                     std::chrono::milliseconds budget) {
  auto connection = std::make_shared<BeastConnection>();
  if (Error err = connection->open(url, budget)) return err;
  return std::shared_ptr<DevToolsConnection>(connection);
}

}  // namespace portal
