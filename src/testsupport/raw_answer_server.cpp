#include "testsupport/raw_answer_server.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio.hpp>

namespace portal {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct RawAnswerServer::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning = asio::make_work_guard(io);
  tcp::acceptor acceptor{io};
  RawAnswer answer;
  unsigned short port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::uint64_t sent = 0;
  int sending = 0;  // connections not yet done with sending

  std::thread thread;

  void acceptNext();

  void record(std::size_t bytes) {
    std::lock_guard lock(mutex);
    sent += bytes;
  }

  void startedSending() {
    std::lock_guard lock(mutex);
    ++sending;
  }

  void stoppedSending() {
    std::lock_guard lock(mutex);
    --sending;
    changed.notify_all();
  }
};

namespace {

// One client connection. Lives in the handlers queued on the server's
// thread, which alone uses it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, RawAnswerServer::Impl& server)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        server_(server),
        deadline_(std::chrono::steady_clock::now() + RawAnswerServer::kMaxTime) {}

  void start() {
    server_.startedSending();
    // A small send buffer keeps what the system holds for a client that
    // reads no more small, so that the bytes sent tell how much it read.
    boost::system::error_code ignored;
    socket_.set_option(asio::socket_base::send_buffer_size(64 << 10), ignored);
    asio::async_read_until(socket_, asio::dynamic_buffer(request_, std::size_t{64} << 10), "\r\n\r\n",
                           [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                             if (error) return self->stopSending();
                             if (self->server_.answer.head.empty()) return self->sendPiece();
                             self->write(self->server_.answer.head, std::chrono::milliseconds(0));
                           });
  }

 private:
  void sendPiece() {
    const RawAnswer& answer = server_.answer;
    if (answer.repeated.empty() || total_ >= RawAnswerServer::kMaxBytes ||
        std::chrono::steady_clock::now() >= deadline_) {
      return stopSending();
    }
    std::string piece;
    const std::size_t size = std::max<std::size_t>(answer.pieceBytes, 1);
    while (piece.size() < size) {
      const std::size_t take = std::min(size - piece.size(), answer.repeated.size() - offset_);
      piece.append(answer.repeated, offset_, take);
      offset_ = (offset_ + take) % answer.repeated.size();
    }
    write(std::move(piece), answer.pause);
  }

  // Writes `bytes`, then waits `pause` before the next piece.
  void write(std::string bytes, std::chrono::milliseconds pause) {
    written_ = std::move(bytes);
    asio::async_write(socket_, asio::buffer(written_),
                      [self = shared_from_this(), pause](boost::system::error_code error, std::size_t bytes) {
                        self->server_.record(bytes);
                        self->total_ += bytes;
                        if (error) return self->stopSending();
                        if (pause.count() == 0) return self->sendPiece();
                        self->timer_.expires_after(pause);
                        self->timer_.async_wait([self](boost::system::error_code) { self->sendPiece(); });
                      });
  }

  // Ends the answer as a server that closes does, but leaves a read pending
  // until the client closes too or the server stops: a socket closed with
  // input unread could reset the connection before the client has read all.
  void stopSending() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    server_.stoppedSending();
    drainUntilClosed();
  }

  void drainUntilClosed() {
    socket_.async_read_some(asio::buffer(discarded_),
                            [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                              if (!error) self->drainUntilClosed();
                            });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  RawAnswerServer::Impl& server_;
  std::chrono::steady_clock::time_point deadline_;
  std::string request_;
  std::string written_;
  std::size_t offset_ = 0;  // where the next piece starts in `repeated`
  std::uint64_t total_ = 0;
  std::array<char, 4096> discarded_{};
};

}  // namespace

void RawAnswerServer::Impl::acceptNext() {
  acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) std::make_shared<Connection>(std::move(socket), *this)->start();
    acceptNext();
  });
}

Result<std::unique_ptr<RawAnswerServer>> RawAnswerServer::start(RawAnswer answer) {
  auto impl = std::make_unique<Impl>();
  impl->answer = std::move(answer);
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), error);
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return Error::make("listen on 127.0.0.1: " + error.message());
  impl->port = impl->acceptor.local_endpoint().port();
  impl->acceptNext();
  impl->thread = std::thread([io = &impl->io] { io->run(); });
  return std::unique_ptr<RawAnswerServer>(new RawAnswerServer(std::move(impl)));
}

RawAnswerServer::RawAnswerServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RawAnswerServer::~RawAnswerServer() {
  // The open connections are in the queue, whose destruction together with
  // the io_context closes them.
  impl_->io.stop();
  impl_->thread.join();
}

unsigned short RawAnswerServer::port() const { return impl_->port; }

std::string RawAnswerServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::uint64_t RawAnswerServer::bytesSent(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [this] { return impl_->sending == 0; });
  return impl_->sent;
}

}  // namespace portal
