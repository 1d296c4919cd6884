#include "browser/browser_connection.h"

#include <charconv>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "browser/events.h"
#include "browser/websocket_messages.h"
#include "core/format.h"
#include "core/logger.h"
#include "core/sync.h"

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
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return Error::make("malformed ws or wss URL");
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

// The endpoint of an address with a numeric port, without a lookup.
std::optional<tcp::endpoint> endpointOf(const WsUrl& u) {
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(u.host, ec);
  unsigned port = 0;
  const char* end = u.port.data() + u.port.size();
  auto [last, failed] = std::from_chars(u.port.data(), end, port);
  if (ec || failed != std::errc() || last != end || port > 65535) return std::nullopt;
  return tcp::endpoint(address, static_cast<unsigned short>(port));
}

std::string hostHeader(const WsUrl& u) {
  bool v6 = u.host.find(':') != std::string::npos;
  return (v6 ? "[" + u.host + "]" : u.host) + ":" + u.port;
}

Error fromBeast(const beast::error_code& ec) { return Error::make(ec.message()); }

}  // namespace

Result<std::shared_ptr<BrowserConnection>> BrowserConnection::dial(const std::string& url,
                                                                   std::chrono::milliseconds budget, Context scope,
                                                                   Context::CancelFunc endSession,
                                                                   std::shared_ptr<BrowserProcess> browser) {
  std::shared_ptr<BrowserConnection> connection(
      new BrowserConnection(std::move(scope), std::move(endSession), std::move(browser)));
  if (Error err = connection->open(url, budget)) return err;
  return connection;
}

BrowserConnection::BrowserConnection(Context scope, Context::CancelFunc endSession,
                                     std::shared_ptr<BrowserProcess> browser)
    : scope_(std::move(scope)), endSession_(std::move(endSession)), browser_(std::move(browser)) {}

// The I/O thread holds the connection alive: by now it has returned, or it
// is returning on this very thread. The socket closes with its stream.
BrowserConnection::~BrowserConnection() {
  closeOnEnd_.reset();
  ioThread_.end();
}

Error BrowserConnection::open(const std::string& url, std::chrono::milliseconds budget) {
  auto parsed = parseWsUrl(url);
  if (!parsed.ok()) return parsed.error();
  const WsUrl& u = parsed.value();
  beast::error_code result = asio::error::would_block;
  // Only the headers the handshake needs: no User-Agent, no Origin.
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  beast::get_lowest_layer(ws_).expires_after(budget);
  auto handshake = [&](beast::error_code ec) {
    if (ec) {
      result = ec;
      return;
    }
    ws_.async_handshake(hostHeader(u), u.target, [&](beast::error_code ec2) { result = ec2; });
  };
  // The browser names itself by address; only a name needs the resolver,
  // whose lookups run on a thread of its own for as long as the I/O
  // context lives.
  std::optional<tcp::resolver> resolver;
  if (auto endpoint = endpointOf(u)) {
    beast::get_lowest_layer(ws_).async_connect(*endpoint, handshake);
  } else {
    resolver.emplace(io_);
    resolver->async_resolve(u.host, u.port, [&](beast::error_code ec, const tcp::resolver::results_type& endpoints) {
      if (ec) {
        result = ec;
        return;
      }
      beast::get_lowest_layer(ws_).async_connect(endpoints,
                                                 [&](beast::error_code ec2, const tcp::endpoint&) { handshake(ec2); });
    });
  }
  // The resolver's deadline is the stream's; run until the handshake is done.
  asio::steady_timer guard(io_, budget);
  guard.async_wait([&](beast::error_code ec) {
    if (!ec && result == asio::error::would_block) {
      if (resolver) resolver->cancel();
      beast::get_lowest_layer(ws_).cancel();
    }
  });
  while (result == asio::error::would_block && io_.run_one() > 0) {
  }
  guard.cancel();
  io_.run();
  io_.restart();
  if (result) return fromBeast(result);
  beast::get_lowest_layer(ws_).expires_never();
  // Commands are small and each waits for its reply: send them at once.
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
  useDevToolsMessageOptions(ws_);
  return Error();
}

void BrowserConnection::start() {
  auto self = shared_from_this();
  asio::post(io_, [self] { self->readNext(); });
  work_.emplace(io_.get_executor());
  closeOnEnd_.emplace(scope_, [this] { close(); });
  // The thread holds the connection alive; it ends once the socket is
  // closed, which a stop request does, and its handlers go with it.
  ioThread_ = OwnedThread(Context::background(), [self](const Context& stop) {
    self->loopThreadId_ = std::this_thread::get_id();
    const Context::EndCallback closeOnStop(stop, [&self] { self->close(); });
    self->io_.run();
    // A loan asked for now would wait for a hand-over that never comes.
    const std::lock_guard lock(self->loanMutex_);
    self->ioEnded_ = true;
    self->loanChanged_.notify_all();
  });
}

void BrowserConnection::end() {
  close();
  ioThread_.end();
}

void BrowserConnection::close() {
  // Only the I/O thread runs the task, and it holds the connection alive;
  // once the thread has ended the task is dropped unrun, holding nothing.
  asio::post(io_, [this] {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
    work_.reset();
  });
}

void BrowserConnection::readNext() {
  auto self = shared_from_this();
  asyncReadTextMessage(ws_, buffer_, [self](Result<std::string> message) {
    if (!message.ok()) return self->lose();
    self->route(std::move(message).value());
    if (!self->lost_) self->readNext();
  });
}

void BrowserConnection::writeNext() {
  auto self = shared_from_this();
  ws_.async_write(asio::buffer(outbox_.front()), [self](beast::error_code ec, std::size_t) {
    self->outbox_.pop_front();
    // After the connection is lost, unsent commands are the session's end,
    // not separate trouble; their calls fail with the connection.
    if (ec && !self->lost_ && !self->scope_.done()) logError(fromBeast(ec).text());
    if (!self->outbox_.empty()) self->writeNext();
  });
}

void BrowserConnection::send(const std::string& sessionId, const std::vector<CommandCall>& calls,
                             std::function<void(std::size_t index, Result<ProtocolMessage> reply)> done) {
  // Encoded here, so that the I/O thread only writes.
  struct Outgoing {
    std::int64_t id;
    std::string text;
  };
  std::vector<Outgoing> outgoing;
  outgoing.reserve(calls.size());
  for (const CommandCall& call : calls) {
    ProtocolMessage command;
    command.id = ++lastId_;
    command.sessionId = sessionId;
    command.method = call.method;
    command.params = call.params;
    outgoing.push_back({command.id, encodeMessage(command)});
  }
  auto enter = [weak = weak_from_this(), sessionId, outgoing = std::move(outgoing), done = std::move(done)]() mutable {
    auto self = weak.lock();
    for (std::size_t i = 0; i < outgoing.size(); ++i) {
      if (!self || self->lost_) {
        done(i, Error::canceled());
        continue;
      }
      self->pending_.emplace(
          outgoing[i].id, Pending{sessionId, [done, i](Result<ProtocolMessage> reply) { done(i, std::move(reply)); }});
      self->outbox_.push_back(std::move(outgoing[i].text));
      if (self->outbox_.size() == 1) self->writeNext();
    }
  };
  // The thread that runs the loop, the one that runs steps included, writes
  // at once rather than in a handler of its own.
  if (std::this_thread::get_id() == loopThreadId_.load()) return enter();
  asio::post(io_, std::move(enter));
}

BrowserConnection::Loan::Loan(std::shared_ptr<BrowserConnection> connection) {
  BrowserConnection& c = *connection;
  std::unique_lock lock(c.loanMutex_);
  if (c.lent_ || c.ioEnded_) return;
  c.lent_ = true;
  // The I/O thread finishes the handler it runs, then sleeps in this one.
  asio::post(c.io_, [&c] {
    std::unique_lock parked(c.loanMutex_);
    c.parked_ = true;
    c.loanChanged_.notify_all();
    c.loanChanged_.wait(parked, [&c] { return !c.lent_; });
    c.loopThreadId_ = std::this_thread::get_id();
    c.parked_ = false;
    c.loanChanged_.notify_all();
  });
  c.loanChanged_.wait(lock, [&c] { return c.parked_ || c.ioEnded_; });
  if (!c.parked_) {
    c.lent_ = false;
    return;
  }
  c.loopThreadId_ = std::this_thread::get_id();
  BorrowedLoop::current() = &c;
  lender_ = std::move(connection);
}

BrowserConnection::Loan::~Loan() {
  if (!lender_) return;
  BorrowedLoop::current() = nullptr;
  std::unique_lock lock(lender_->loanMutex_);
  lender_->lent_ = false;
  lender_->loanChanged_.notify_all();
  // Once awake, the I/O thread runs the loop again; a next loan must not
  // take the hand-over it has just left for its own.
  lender_->loanChanged_.wait(lock, [this] { return !lender_->parked_; });
}

void BrowserConnection::runOne(const Context& ctx, std::chrono::steady_clock::time_point until) {
  const Context::EndCallback wakeOnEnd(ctx, [this] { wake(); });
  if (ctx.done()) return;
  BorrowedLoop::current() = nullptr;
  if (until == std::chrono::steady_clock::time_point::max()) {
    io_.run_one();
  } else {
    io_.run_one_until(until);
  }
  BorrowedLoop::current() = this;
}

// A handler of its own, which run_one returns after. On the thread that
// runs the loop a handler is running, and run_one returns after it anyway.
void BrowserConnection::wake() {
  if (std::this_thread::get_id() != loopThreadId_.load()) asio::post(io_, [] {});
}

bool BrowserConnection::perform(const Context& ctx, std::function<void()> task) {
  if (std::this_thread::get_id() == loopThreadId_.load()) {
    task();
    return true;
  }
  auto ran = std::make_shared<Signal>();
  asio::post(io_, [task = std::move(task), ran] {
    task();
    ran->fire();
  });
  return ran->wait(ctx);
}

void BrowserConnection::addTab(const std::shared_ptr<BrowserTab>& tab) {
  auto [it, inserted] = tabs_.insert_or_assign(tab->sessionId(), tab);
  if (!inserted) logError("executor for " + quote(tab->sessionId()) + " already exists");
}

void BrowserConnection::removeTab(const std::string& sessionId) {
  auto found = tabs_.find(sessionId);
  if (found == tabs_.end()) {
    logError("executor for " + quote(sessionId) + " doesn't exist");
    return;
  }
  // Nothing reaches the tab any more: its calls fail, its subscribers go.
  failPending(&sessionId);
  found->second->subscribers().clear();
  tabs_.erase(found);
}

void BrowserConnection::failPending(const std::string* sessionId) {
  std::vector<ReplyHandler> failed;
  std::erase_if(pending_, [&](auto& entry) {
    if (sessionId && entry.second.sessionId != *sessionId) return false;
    failed.push_back(std::move(entry.second.done));
    return true;
  });
  for (ReplyHandler& done : failed) done(Error::canceled());
}

void BrowserConnection::lose() {
  if (lost_) return;
  lost_ = true;
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  work_.reset();
  // The session ends first, so that whoever a failed call wakes finds it ended.
  endSession_();
  failPending(nullptr);
  // Nothing is delivered any more; what the subscribers hold goes now.
  subscribers_.clear();
  for (auto& [sessionId, tab] : tabs_) tab->subscribers().clear();
}

void BrowserConnection::complete(ProtocolMessage reply) {
  auto found = pending_.find(reply.id);
  if (found == pending_.end()) return;
  ReplyHandler done = std::move(found->second.done);
  pending_.erase(found);
  done(std::move(reply));
}

void BrowserConnection::route(std::string text) {
  // A page's big node lists come as messages of megabytes: the text goes
  // once parsed, the parsed tree once the event is decoded, before its
  // nodes enter the mirror.
  std::shared_ptr<BrowserTab> tab;
  Result<Event> event = Error();
  {
    auto decoded = decodeMessage(text);
    std::string().swap(text);
    if (!decoded.ok()) {
      // A message that cannot be read loses the connection.
      close();
      return;
    }
    ProtocolMessage& message = decoded.value();
    if (!message.sessionId.empty() && (!message.method.empty() || message.id != 0)) {
      auto found = tabs_.find(message.sessionId);
      if (found == tabs_.end()) return;
      if (message.id != 0) return complete(std::move(message));
      if (!isKnownEvent(message.method)) return;
      tab = found->second;
    } else if (message.method.empty()) {
      if (message.id != 0) return complete(std::move(message));
      return logError("ignoring malformed incoming message (missing id or method): " + describeMessage(message));
    }
    event = decodeEventMessage(std::move(message));
  }
  if (!event.ok()) return logError((tab ? "could not unmarshal event: " : "") + event.error().text());
  if (tab) return tab->dispatch(std::move(event).value());
  subscribers_.deliver(event.value());
  if (const auto* detached = event.value().as<DetachedFromTarget>()) removeTab(detached->sessionId);
}

}  // namespace portal
