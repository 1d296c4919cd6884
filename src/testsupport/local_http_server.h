#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace portal {

// One request as the server received it.
struct HttpRequestRecord {
  std::string method;
  std::string target;  // as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The target without its query.
  std::string path() const;
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // How long the server holds the answer back; other connections go on.
  std::chrono::milliseconds delay{0};
  // What the client gets: the answer; nothing, the connection staying open
  // until the server stops; or, after the delay, a closed connection.
  enum class Delivery { answer, none, closedConnection };
  Delivery delivery = Delivery::answer;

  HttpResponse() = default;
  HttpResponse(int status, std::string contentType, std::string body)
      : status(status), contentType(std::move(contentType)), body(std::move(body)) {}
};

// An HTTP/1.1 server on a local address for tests against a real browser. It
// routes by path (the target without its query); a path without a route
// gets 404. Connections are kept alive when the client asks for it. It runs
// on a thread of its own, where handlers run too; the destructor stops it.
// Any thread may call it.
class LocalHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequestRecord&)>;

  // Listens on `address`:`port` (an IPv4 address), or on a free port when
  // `port` is 0.
  static Result<std::unique_ptr<LocalHttpServer>> start(unsigned short port = 0,
                                                        const std::string& address = "127.0.0.1");
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // A route replaces any earlier one for the same path.
  void serve(const std::string& path, std::string contentType, std::string body);
  void serveStatus(const std::string& path, int status, std::string contentType, std::string body);
  void serveDelayed(const std::string& path, std::chrono::milliseconds delay, std::string contentType,
                    std::string body);
  // Answers 302 with this Location.
  void redirect(const std::string& path, std::string location);
  // Answers with whatever `handler` returns; it runs on the server's thread
  // and must return quickly.
  void handle(const std::string& path, Handler handler);

  unsigned short port() const;
  // "http://<address>:<port>" followed by `path`.
  std::string url(std::string_view path) const;

  // Every request so far, in the order they arrived.
  std::vector<HttpRequestRecord> requests() const;
  // The first recorded request, earlier or arriving within `timeout`, for
  // which `matches` holds.
  std::optional<HttpRequestRecord> waitForRequest(const std::function<bool(const HttpRequestRecord&)>& matches,
                                                  std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  explicit LocalHttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace portal
