#pragma once

#include <chrono>
#include <cstddef>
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
  // As typed: the page's doubling of "'" is undone.
  std::string username;
  std::string password;
  // The challenge's state the page sent back, if it sent one.
  std::optional<std::string> state{};
  std::chrono::steady_clock::time_point arrivedAt{};
};

// A keep-alive or a sign-out of a session.
struct PortalSessionRequest {
  // As sent: the page lower-cases it for keep-alives; a sign-out's doubling
  // of "'" is undone.
  std::string username;
  std::chrono::steady_clock::time_point arrivedAt{};
};

// The gateway's answer to one sign-in.
struct LoginAnswer {
  // "LIVE" (signed in), "LOGIN" (refused) or "CHALLENGE" (the page is to
  // send `state` back with its next sign-in).
  std::string status = "LIVE";
  // The page puts the user name in place of "{username}".
  std::string message = "You are signed in as {username}";
  std::string state{};
  // Any other HTTP status sends a small HTML error page instead of the
  // answer, as a gateway that cannot serve the sign-in does.
  int httpStatus = 200;
  // How long the answer takes, and whether the page gets it at all: with
  // Delivery::none the request stays unanswered, with
  // Delivery::closedConnection it fails. The browser resends a request whose
  // kept-alive connection closed unanswered; the resend fails too and is
  // not another sign-in.
  std::chrono::milliseconds delay{0};
  HttpResponse::Delivery delivery = HttpResponse::Delivery::answer;
};

// The fields of an application/x-www-form-urlencoded body: "+" is a space,
// "%HH" a byte; a "%" not followed by two hex digits stays as it is. A
// repeated name keeps its first value.
std::map<std::string, std::string> decodeFormFields(std::string_view body);

// Where the demo portal's login page lives in the source tree.
std::string demoPortalPagePath();

// The demo login portal on a local HTTP server, answering as current
// gateways do: the login page at "/httpclient.html" (with the keep-alive
// interval filled in for "{{keep-alive-ms}}"), sign-ins posted to
// "/login.xml", keep-alives at "/live" and sign-outs posted to
// "/logout.xml". A test chooses the answers, also while the page runs. Any
// thread; listeners run on the server's thread.
class PortalServer {
 public:
  using LoginListener = std::function<void(const PortalLogin&)>;
  using SessionListener = std::function<void(const PortalSessionRequest&)>;

  // Serves the page from `pagePath` on `address`:`port` (a free port when
  // 0); any 127.x.y.z address is the loopback's.
  static Result<std::unique_ptr<PortalServer>> start(unsigned short port = 0, LoginListener onLogin = {},
                                                     const std::string& pagePath = demoPortalPagePath(),
                                                     const std::string& address = "127.0.0.1");
  ~PortalServer();
  PortalServer(const PortalServer&) = delete;
  PortalServer& operator=(const PortalServer&) = delete;

  std::string pageUrl() const;
  // Serves the page, and answers its requests, under "/<folder>/" as well,
  // as a gateway does whose page lives in a folder of its own: the page's
  // address there.
  std::string serveUnder(const std::string& folder);
  // The underlying server, for extra routes and the request record.
  LocalHttpServer& http() { return *http_; }

  // The answers to the next sign-ins, one each in order; the last one also
  // answers every sign-in after them. Empty: LIVE with the default message,
  // which is also what a new server answers.
  void setLoginAnswers(std::vector<LoginAnswer> answers);
  // The <ack> texts ("ack", "nack", "login_again", "live_off", or anything
  // else for an answer the page cannot use) of the next keep-alives, in the
  // same way. Empty: "ack", as for a new server.
  void setLiveAnswers(std::vector<std::string> acks);
  // The root element of the answers to keep-alives, around their <ack> and
  // <livemessage>: "liverequestresponse" as current gateways send it (and a
  // new server), or "requestresponse" as some do.
  void setLiveAnswerRoot(std::string root);
  // The interval between keep-alives for pages served from now on; zero
  // turns them off. A new server uses the gateway's 180 s.
  void setKeepAliveInterval(std::chrono::milliseconds interval);
  void setKeepAliveListener(SessionListener onKeepAlive);
  void setLogoutListener(SessionListener onLogout);

  // Every sign-in, keep-alive and sign-out so far, in the order they arrived.
  std::vector<PortalLogin> logins() const;
  std::vector<PortalSessionRequest> keepAlives() const;
  std::vector<PortalSessionRequest> logouts() const;
  // The first sign-in, earlier or arriving within `timeout`.
  std::optional<PortalLogin> waitForLogin(std::chrono::milliseconds timeout) const;
  // The `number`th (from 1) sign-in, keep-alive or sign-out, earlier or
  // arriving within `timeout`.
  std::optional<PortalLogin> waitForLogin(std::size_t number, std::chrono::milliseconds timeout) const;
  std::optional<PortalSessionRequest> waitForKeepAlive(std::size_t number, std::chrono::milliseconds timeout) const;
  std::optional<PortalSessionRequest> waitForLogout(std::size_t number, std::chrono::milliseconds timeout) const;

  struct State;

 private:
  PortalServer(std::unique_ptr<State> state, std::unique_ptr<LocalHttpServer> http);
  // The server's handlers use the state: it goes after the server.
  std::unique_ptr<State> state_;
  std::unique_ptr<LocalHttpServer> http_;
};

}  // namespace portal
