#include "testsupport/local_http_server.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace portal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string HttpRequestRecord::path() const { return target.substr(0, target.find_first_of("?#")); }

std::optional<std::string> HttpRequestRecord::header(std::string_view name) const {
  auto sameName = [name](const std::string& candidate) {
    return std::equal(candidate.begin(), candidate.end(), name.begin(), name.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  for (const auto& [key, value] : headers) {
    if (sameName(key)) return value;
  }
  return std::nullopt;
}

struct LocalHttpServer::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning = asio::make_work_guard(io);
  tcp::acceptor acceptor{io};
  std::string address;
  unsigned short port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<HttpRequestRecord> requests;
  std::map<std::string, Handler> routes;

  std::thread thread;

  void setRoute(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex);
    routes[path] = std::move(handler);
  }

  void setFixed(const std::string& path, HttpResponse response) {
    setRoute(path, [response = std::move(response)](const HttpRequestRecord&) { return response; });
  }

  // Records the request and works out its answer; server thread only.
  HttpResponse answer(const HttpRequestRecord& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      auto route = routes.find(request.path());
      if (route != routes.end()) handler = route->second;
      arrived.notify_all();
    }
    if (!handler) return HttpResponse(404, "text/plain; charset=utf-8", "not found");
    return handler(request);
  }

  void acceptNext();
};

namespace {

// One client connection, kept alive across requests while the client wants
// it. Lives in the handlers queued on the server's thread, which alone uses it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, LocalHttpServer::Impl& server)
      : stream_(std::move(socket)), timer_(stream_.get_executor()), server_(server) {}

  void readNext() {
    request_ = {};
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
  }

 private:
  void onRead(beast::error_code error) {
    if (error) {
      close();
      return;
    }
    HttpRequestRecord record{
        std::string(request_.method_string()), std::string(request_.target()), {}, request_.body()};
    for (const auto& field : request_) record.headers.emplace_back(field.name_string(), field.value());

    HttpResponse answer = server_.answer(record);
    delivery_ = answer.delivery;
    if (delivery_ == HttpResponse::Delivery::answer) buildResponse(answer);
    if (delivery_ == HttpResponse::Delivery::none) {
      // The pending wait keeps the connection open until the server stops.
      timer_.expires_at(asio::steady_timer::time_point::max());
    } else if (answer.delay.count() > 0) {
      timer_.expires_after(answer.delay);
    } else {
      deliver();
      return;
    }
    timer_.async_wait([self = shared_from_this()](beast::error_code) { self->deliver(); });
  }

  void deliver() {
    if (delivery_ == HttpResponse::Delivery::closedConnection) {
      beast::error_code ignored;
      stream_.socket().close(ignored);
      return;
    }
    writeResponse();
  }

  void buildResponse(const HttpResponse& answer) {
    response_ = {};
    response_.version(request_.version());
    response_.result(static_cast<unsigned>(answer.status));
    response_.set(http::field::content_type, answer.contentType);
    // Tests load the same path more than once and must see every load.
    response_.set(http::field::cache_control, "no-store");
    for (const auto& [name, value] : answer.headers) response_.set(name, value);
    response_.body() = answer.body;
    response_.keep_alive(request_.keep_alive());
    response_.prepare_payload();
  }

  void writeResponse() {
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error || !self->response_.keep_alive()) {
        self->close();
        return;
      }
      self->readNext();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
  HttpResponse::Delivery delivery_ = HttpResponse::Delivery::answer;
  LocalHttpServer::Impl& server_;
};

}  // namespace

void LocalHttpServer::Impl::acceptNext() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) std::make_shared<Connection>(std::move(socket), *this)->readNext();
    acceptNext();
  });
}

Result<std::unique_ptr<LocalHttpServer>> LocalHttpServer::start(unsigned short port, const std::string& address) {
  auto impl = std::make_unique<Impl>();
  impl->address = address;
  beast::error_code error;
  const tcp::endpoint endpoint(asio::ip::make_address_v4(address, error), port);
  if (!error) impl->acceptor.open(endpoint.protocol(), error);
#ifndef _WIN32
  // A fixed port (the demo's) must be usable again right after a restart.
  // Windows allows that anyway, and there the option would let a second
  // server take a port that is in use.
  if (!error) impl->acceptor.set_option(asio::socket_base::reuse_address(true), error);
#endif
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    return Error::make("listen on " + address + ":" + std::to_string(port) + ": " + error.message());
  }
  impl->port = impl->acceptor.local_endpoint().port();
  impl->acceptNext();
  impl->thread = std::thread([io = &impl->io] { io->run(); });
  return std::unique_ptr<LocalHttpServer>(new LocalHttpServer(std::move(impl)));
}

LocalHttpServer::LocalHttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalHttpServer::~LocalHttpServer() {
  // Stopping leaves the open connections in the queue, whose destruction
  // together with the io_context closes them.
  impl_->io.stop();
  impl_->thread.join();
}

void LocalHttpServer::serve(const std::string& path, std::string contentType, std::string body) {
  serveStatus(path, 200, std::move(contentType), std::move(body));
}

void LocalHttpServer::serveStatus(const std::string& path, int status, std::string contentType, std::string body) {
  impl_->setFixed(path, HttpResponse(status, std::move(contentType), std::move(body)));
}

void LocalHttpServer::serveDelayed(const std::string& path, std::chrono::milliseconds delay, std::string contentType,
                                   std::string body) {
  HttpResponse response(200, std::move(contentType), std::move(body));
  response.delay = delay;
  impl_->setFixed(path, std::move(response));
}

void LocalHttpServer::redirect(const std::string& path, std::string location) {
  HttpResponse response(302, "text/plain; charset=utf-8", "");
  response.headers.emplace_back("Location", std::move(location));
  impl_->setFixed(path, std::move(response));
}

void LocalHttpServer::handle(const std::string& path, Handler handler) { impl_->setRoute(path, std::move(handler)); }

unsigned short LocalHttpServer::port() const { return impl_->port; }

std::string LocalHttpServer::url(std::string_view path) const {
  return "http://" + impl_->address + ":" + std::to_string(impl_->port) + std::string(path);
}

std::vector<HttpRequestRecord> LocalHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::optional<HttpRequestRecord> LocalHttpServer::waitForRequest(
    const std::function<bool(const HttpRequestRecord&)>& matches, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  std::optional<HttpRequestRecord> found;
  impl_->arrived.wait_for(lock, timeout, [&] {
    auto it = std::find_if(impl_->requests.begin(), impl_->requests.end(), matches);
    if (it != impl_->requests.end()) found = *it;
    return found.has_value();
  });
  return found;
}

}  // namespace portal
