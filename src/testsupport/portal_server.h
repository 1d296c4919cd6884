#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "testsupport/local_http_server.h"

namespace portal {

// The credentials one sign-in posted, decoded to UTF-8 text.
struct PortalLogin {
  std::string username;
  std::string password;
};

// The fields of an application/x-www-form-urlencoded body: "+" is a space,
// "%HH" a byte; a "%" not followed by two hex digits stays as it is. A
// repeated name keeps its first value.
std::map<std::string, std::string> decodeFormFields(std::string_view body);

// Where the demo portal's login page lives in the source tree.
std::string demoPortalPagePath();

// The demo login portal on a local HTTP server: the login page at
// "/httpclient.html", and "/login.xml", which takes the page's form post.
// Any thread; the listener runs on the server's thread.
class PortalServer {
 public:
  using LoginListener = std::function<void(const PortalLogin&)>;

  // Serves the page from `pagePath` on 127.0.0.1:`port` (a free port when 0).
  static Result<std::unique_ptr<PortalServer>> start(unsigned short port = 0, LoginListener onLogin = {},
                                                     const std::string& pagePath = demoPortalPagePath());

  std::string pageUrl() const;
  // The underlying server, for extra routes and the request record.
  LocalHttpServer& http() { return *http_; }

  // Every sign-in so far, in the order they arrived.
  std::vector<PortalLogin> logins() const;
  // The first sign-in, earlier or arriving within `timeout`.
  std::optional<PortalLogin> waitForLogin(std::chrono::milliseconds timeout) const;

 private:
  explicit PortalServer(std::unique_ptr<LocalHttpServer> http) : http_(std::move(http)) {}
  std::unique_ptr<LocalHttpServer> http_;
};

}  // namespace portal
