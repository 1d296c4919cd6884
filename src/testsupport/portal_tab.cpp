#include "testsupport/portal_tab.h"

#include <cstdint>
#include <exception>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include "testsupport/http_test_client.h"

namespace portal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSignInControl = R"sel(a[href="javascript:submitRequest()"])sel";

// The sign-in part of the page as a PortalPageState's fields.
constexpr const char* kReadState = R"js((() => {
  const $ = (id) => document.getElementById(id);
  const shown = (id) => $(id).offsetParent !== null;
  const statusShown = shown("statusmessage");
  return {
    credentialsClass: $("credentials").className,
    view: shown("username") ? "fields" : shown("spinner") ? "waiting" : shown("signedin") ? "signed in" : "none",
    statusClass: statusShown ? $("statusmessage").className : "",
    status: statusShown ? $("statusmessage").textContent : "",
    username: $("username").value,
    password: $("password").value,
  };
})())js";

std::string quoted(std::string_view text) { return json::serialize(json::string(text)); }

// The text at the JSON pointer `pointer` in `value`, or "" when there is none.
std::string textAt(const json::value& value, std::string_view pointer) {
  boost::system::error_code error;
  const json::value* found = value.find_pointer(pointer, error);
  return found && found->is_string() ? std::string(found->get_string()) : std::string();
}

// The path of the WebSocket of the page target that shows `pageUrl`, from
// the browser's list of targets; empty while there is none.
Result<std::string> pageSocketPath(unsigned short devToolsPort, const std::string& pageUrl) {
  std::string list;
  try {
    list = HttpTestClient(devToolsPort).send(beast::http::verb::get, "/json/list").body();
  } catch (const std::exception& e) {
    return Error::make(std::string("list the browser's tabs: ") + e.what());
  }
  boost::system::error_code error;
  const json::value targets = json::parse(list, error);
  if (error || !targets.is_array()) return Error::make("the browser's list of tabs is not a JSON array: " + list);
  for (const json::value& target : targets.get_array()) {
    if (textAt(target, "/type") != "page" || textAt(target, "/url") != pageUrl) continue;
    // "ws://127.0.0.1:<port>/devtools/page/<id>"
    const std::string socketUrl = textAt(target, "/webSocketDebuggerUrl");
    const auto path = socketUrl.find('/', socketUrl.find("//") + 2);
    if (socketUrl.starts_with("ws://") && path != std::string::npos) return socketUrl.substr(path);
  }
  return std::string();
}

}  // namespace

// The WebSocket to the page target, used one command at a time.
struct PortalTab::Connection {
  asio::io_context io;
  beast::websocket::stream<beast::tcp_stream> socket{io};
  std::chrono::milliseconds timeout{};
  std::int64_t lastId = 0;

  // Runs the asynchronous operation that `start` begins until it ends; the
  // stream's deadline ends it with an error.
  template <class Start>
  beast::error_code complete(Start start) {
    beast::error_code result;
    start([&result](beast::error_code error, auto&&...) { result = error; });
    io.restart();
    io.run();
    return result;
  }

  Error open(unsigned short port, const std::string& path) {
    beast::get_lowest_layer(socket).expires_after(timeout);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    beast::error_code error =
        complete([&](auto done) { beast::get_lowest_layer(socket).async_connect(endpoint, std::move(done)); });
    if (!error) {
      error = complete(
          [&](auto done) { socket.async_handshake("127.0.0.1:" + std::to_string(port), path, std::move(done)); });
    }
    if (error) return Error::make("connect to the portal's tab: " + error.message());
    return Error();
  }

  // The result of a command; events in between are passed over.
  Result<json::object> call(const std::string& method, json::object params) {
    beast::get_lowest_layer(socket).expires_after(timeout);
    const std::int64_t id = ++lastId;
    const std::string command =
        json::serialize(json::object{{"id", id}, {"method", method}, {"params", std::move(params)}});
    if (auto error = complete([&](auto done) { socket.async_write(asio::buffer(command), std::move(done)); })) {
      return Error::make(method + ": " + error.message());
    }
    for (;;) {
      beast::flat_buffer buffer;
      if (auto error = complete([&](auto done) { socket.async_read(buffer, std::move(done)); })) {
        return Error::make(method + ": " + error.message());
      }
      boost::system::error_code error;
      const json::value message = json::parse(beast::buffers_to_string(buffer.data()), error);
      if (error || !message.is_object()) continue;
      const json::value* replyId = message.get_object().if_contains("id");
      if (replyId == nullptr || !replyId->is_int64() || replyId->get_int64() != id) continue;
      if (const json::value* failure = message.get_object().if_contains("error")) {
        return Error::make(method + ": " + json::serialize(*failure));
      }
      const json::value* result = message.get_object().if_contains("result");
      if (result == nullptr || !result->is_object()) return Error::make(method + ": a reply without a result");
      return result->get_object();
    }
  }
};

std::ostream& operator<<(std::ostream& out, const PortalPageState& state) {
  out << state.credentialsClass << "; " << state.view << "; status ";
  if (state.statusClass.empty() && state.status.empty()) {
    out << "none";
  } else {
    out << state.statusClass << " " << quoted(state.status);
  }
  return out << "; user " << quoted(state.username) << " password " << quoted(state.password);
}

Result<std::unique_ptr<PortalTab>> PortalTab::connect(unsigned short devToolsPort, const std::string& pageUrl,
                                                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Result<std::string> path = pageSocketPath(devToolsPort, pageUrl);
  while (!path.ok() || path.value().empty()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return path.ok() ? Error::make("no tab of the browser shows " + pageUrl) : path.error();
    }
    std::this_thread::sleep_for(50ms);
    path = pageSocketPath(devToolsPort, pageUrl);
  }
  auto connection = std::make_unique<Connection>();
  connection->timeout = timeout;
  if (Error error = connection->open(devToolsPort, path.value())) return error;
  return std::unique_ptr<PortalTab>(new PortalTab(std::move(connection)));
}

PortalTab::PortalTab(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

PortalTab::~PortalTab() = default;

Result<json::value> PortalTab::evaluate(const std::string& expression) {
  auto reply = connection_->call(
      "Runtime.evaluate",
      {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}});
  if (!reply.ok()) return reply.error();
  const json::value answer(std::move(reply).value());
  if (answer.as_object().contains("exceptionDetails")) {
    return Error::make("the page threw " + textAt(answer, "/exceptionDetails/exception/description"));
  }
  // Undefined has no value.
  boost::system::error_code error;
  const json::value* value = answer.find_pointer("/result/value", error);
  return value ? *value : json::value();
}

Error PortalTab::typeInto(const std::string& selector, const std::string& text) {
  // The caret goes to the end, where a click behind the text puts it.
  auto focused = evaluate("(() => { const field = document.querySelector(" + quoted(selector) +
                          "); if (!field || field.offsetParent === null) return false; field.focus(); "
                          "field.setSelectionRange(field.value.length, field.value.length); return true; })()");
  if (!focused.ok()) return focused.error();
  if (focused.value() != json::value(true)) return Error::make(selector + " is not shown");
  auto typed = connection_->call("Input.insertText", {{"text", text}});
  return typed.ok() ? Error() : typed.error();
}

Error PortalTab::click(const std::string& selector) {
  auto middle = evaluate("(() => { const element = document.querySelector(" + quoted(selector) +
                         "); if (!element || element.offsetParent === null) return null; "
                         "element.scrollIntoView({block: 'center'}); const box = element.getBoundingClientRect(); "
                         "return [box.left + box.width / 2, box.top + box.height / 2]; })()");
  if (!middle.ok()) return middle.error();
  const json::array* point = middle.value().if_array();
  if (point == nullptr || point->size() != 2) return Error::make(selector + " is not shown");
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    auto done = connection_->call(
        "Input.dispatchMouseEvent",
        {{"type", type}, {"x", (*point)[0]}, {"y", (*point)[1]}, {"button", "left"}, {"clickCount", 1}});
    if (!done.ok()) return done.error();
  }
  return Error();
}

Error PortalTab::signIn(const std::string& username, const std::string& password) {
  if (Error error = typeInto("#username", username)) return error;
  if (Error error = typeInto("#password", password)) return error;
  return click(kSignInControl);
}

Error PortalTab::signOut() { return click("#logoutbutton"); }

void PortalTab::closeBrowser() {
  // The browser may go before it answers; whether it went is for the caller
  // to see.
  (void)connection_->call("Browser.close", {});
}

Error PortalTab::answerChallenge(const std::string& response) {
  auto sent = evaluate("document.getElementById('password').value = " + quoted(response) + "; sendSignIn();");
  return sent.ok() ? Error() : sent.error();
}

Result<PortalPageState> PortalTab::state() {
  auto read = evaluate(kReadState);
  if (!read.ok()) return read.error();
  const json::value& fields = read.value();
  return PortalPageState{textAt(fields, "/credentialsClass"), textAt(fields, "/view"),
                         textAt(fields, "/statusClass"),      textAt(fields, "/status"),
                         textAt(fields, "/username"),         textAt(fields, "/password")};
}

}  // namespace portal
