#include "portal/portal_page_check.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/format.h"

namespace portal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The most of an answer that is read, however it is framed: status line,
// headers, chunk headers and their extensions, trailers and body together.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
// The most that one read of the answer takes.
constexpr std::size_t kReadBytes = std::size_t{64} << 10;

// How much of a redirect's location a message shows.
constexpr std::size_t kShownLocationBytes = 200;

struct PageAddress {
  std::string host;  // an IPv6 address without its brackets
  std::string port;  // digits
  unsigned short portNumber = 80;
  std::string authority;  // as the address writes it, for the Host header
  std::string target;     // path and query
  // "host:port" for messages, an IPv6 address in brackets.
  std::string shown() const { return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port; }
};

Result<PageAddress> pageAddressOf(const std::string& url) {
  constexpr std::string_view kHttp = "http://";
  if (url.rfind("https://", 0) == 0) return Error::make("an https:// address is checked only when signing in");
  if (url.rfind(kHttp, 0) != 0) return Error::make(quote(url) + " is not an http:// address");
  PageAddress address;
  const std::string rest = url.substr(kHttp.size());
  const std::size_t authorityEnd = rest.find_first_of("/?");
  address.authority = rest.substr(0, authorityEnd);
  address.target = authorityEnd == std::string::npos ? "/" : rest.substr(authorityEnd);
  if (address.target.front() == '?') address.target.insert(0, "/");
  const std::string& authority = address.authority;
  std::size_t hostEnd = authority.size();
  if (!authority.empty() && authority.front() == '[') {
    hostEnd = authority.find(']');
    if (hostEnd == std::string::npos) return Error::make(quote(url) + " has no valid host");
    address.host = authority.substr(1, hostEnd - 1);
    ++hostEnd;
  } else {
    hostEnd = std::min(authority.rfind(':'), authority.size());
    address.host = authority.substr(0, hostEnd);
  }
  address.port = hostEnd < authority.size() && authority[hostEnd] == ':' ? authority.substr(hostEnd + 1) : "80";
  unsigned port = 0;
  const char* portEnd = address.port.data() + address.port.size();
  const auto [last, failed] = std::from_chars(address.port.data(), portEnd, port);
  if (address.host.empty() || failed != std::errc() || last != portEnd || port > 65535) {
    return Error::make(quote(url) + " has no valid host");
  }
  address.portNumber = static_cast<unsigned short>(port);
  return address;
}

// "5 s", or "250 ms" for a limit that is not whole seconds.
std::string spokenLimit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

bool isPlainText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// A text the server sent: as it is when plain, else quoted with its odd
// characters escaped.
std::string shownAsSent(std::string_view text) { return isPlainText(text) ? std::string(text) : quote(text); }

// A location as long as a page would bury the message: its start says
// enough. Cut between characters, not inside one.
std::string shownLocation(std::string_view location) {
  if (location.size() <= kShownLocationBytes) return shownAsSent(location);
  std::size_t cut = kShownLocationBytes;
  while (cut > 0 && (static_cast<unsigned char>(location[cut]) & 0xc0) == 0x80) --cut;
  std::string shown = shownAsSent(location.substr(0, cut));
  shown += "...";
  return shown;
}

Error pageTooLarge() { return Error::make("the page is larger than 1 MiB"); }

// The status line's text as the server sent it when that is plain, else
// the standard one for the code.
std::string statusText(const http::response<http::string_body>& response) {
  std::string text = std::to_string(response.result_int());
  const beast::string_view reason = response.reason();
  if (!reason.empty() && isPlainText(reason)) return text + " " + std::string(reason);
  if (response.result() == http::status::unknown) return text;
  return text + " " + std::string(http::obsolete_reason(response.result()));
}

// The HTML tokenizer's white space.
bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return lowerAscii(a) == b; });
}

struct InputNames {
  bool username = false;
  bool password = false;
};

// Reads the attributes of the tag whose name ends at `at`, up to and past
// its '>', as a browser's tokenizer splits them; returns the first "name"
// attribute's value.
std::optional<std::string_view> nameAttribute(std::string_view html, std::size_t& at) {
  std::optional<std::string_view> name;
  while (at < html.size()) {
    while (at < html.size() && (isHtmlSpace(html[at]) || html[at] == '/')) ++at;
    if (at >= html.size()) break;
    if (html[at] == '>') {
      ++at;
      break;
    }
    const std::size_t nameStart = at;
    // An '=' as an attribute name's first character belongs to the name.
    ++at;
    while (at < html.size() && !isHtmlSpace(html[at]) && html[at] != '/' && html[at] != '>' && html[at] != '=') ++at;
    const std::string_view attribute = html.substr(nameStart, at - nameStart);
    while (at < html.size() && isHtmlSpace(html[at])) ++at;
    std::string_view value;
    if (at < html.size() && html[at] == '=') {
      ++at;
      while (at < html.size() && isHtmlSpace(html[at])) ++at;
      if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
        const std::size_t close = html.find(html[at], at + 1);
        if (close == std::string_view::npos) return std::nullopt;  // the page ends inside the value
        value = html.substr(at + 1, close - at - 1);
        at = close + 1;
      } else {
        const std::size_t valueStart = at;
        while (at < html.size() && !isHtmlSpace(html[at]) && html[at] != '>') ++at;
        value = html.substr(valueStart, at - valueStart);
      }
    }
    // A repeated attribute is dropped by the browser: the first one counts.
    if (!name && equalsIgnoringCase(attribute, "name")) name = value;
  }
  return name;
}

// Which of the sign-in's fields the page's <input> elements name. Tag and
// attribute names are matched without regard to case, as HTML reads them;
// the name's value exactly, as the sign-in's selectors match it. A rough
// reading, not a parser: comments and scripts are read as markup too.
InputNames inputNames(std::string_view html) {
  InputNames found;
  constexpr std::string_view kInput = "input";
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    ++at;
    const std::size_t nameEnd = at + kInput.size();
    if (nameEnd >= html.size() || !equalsIgnoringCase(html.substr(at, kInput.size()), kInput) ||
        !(isHtmlSpace(html[nameEnd]) || html[nameEnd] == '/' || html[nameEnd] == '>')) {
      continue;
    }
    at = nameEnd;
    const std::optional<std::string_view> name = nameAttribute(html, at);
    if (name == "username") found.username = true;
    if (name == "password") found.password = true;
  }
  return found;
}

Error verdictOn(const http::response<http::string_body>& response) {
  const unsigned status = response.result_int();
  if (status >= 300 && status < 400) {
    const auto location = response.find(http::field::location);
    if (location != response.end()) {
      return Error::make("the page answered with a redirect to " + shownLocation(location->value()));
    }
  }
  if (status != 200) return Error::make("the page answered " + statusText(response));
  const InputNames names = inputNames(response.body());
  if (!names.username && !names.password) return Error::make("the page has no user-name and password fields");
  if (!names.username) return Error::make("the page has no user-name field");
  if (!names.password) return Error::make("the page has no password field");
  return Error();
}

// One fetch on an I/O context of its own. The thread that calls fetch().
class PageFetch {
 public:
  PageFetch(PageAddress address, std::chrono::milliseconds limit) : address_(std::move(address)), limit_(limit) {}

  Error fetch() {
    guard_.expires_after(limit_);
    guard_.async_wait([this](beast::error_code ec) {
      if (ec || done_) return;
      timedOut_ = true;
      resolver_.cancel();
      beast::error_code ignored;
      stream_.socket().close(ignored);
    });
    beast::error_code ec;
    const asio::ip::address literal = asio::ip::make_address(address_.host, ec);
    if (!ec) {
      connect(tcp::endpoint(literal, address_.portNumber));
    } else {
      resolver_.async_resolve(
          address_.host, address_.port, [this](beast::error_code error, const tcp::resolver::results_type& endpoints) {
            if (error) return finish(lookupError(error));
            stream_.async_connect(endpoints,
                                  [this](beast::error_code error2, const tcp::endpoint&) { connected(error2); });
          });
    }
    io_.run();
    return outcome_;
  }

 private:
  void connect(const tcp::endpoint& endpoint) {
    stream_.async_connect(endpoint, [this](beast::error_code error) { connected(error); });
  }

  void connected(beast::error_code error) {
    if (error) return finish(connectError(error));
    request_.method(http::verb::get);
    request_.target(address_.target);
    request_.version(11);
    request_.set(http::field::host, address_.authority);
    request_.set(http::field::accept, "text/html");
    request_.keep_alive(false);
    http::async_write(stream_, request_, [this](beast::error_code error2, std::size_t) {
      if (error2) return finish(answerError(error2));
      parser_.body_limit(kMaxAnswerBytes);
      parser_.eager(true);
      readAnswer();
    });
  }

  // Reads from the socket itself and feeds the parser, so that every byte
  // counts against kMaxAnswerBytes however it is framed: the parser's body
  // limit leaves out chunk headers, their extensions and the trailers, and
  // Beast's own read goes on reading within one call, past any limit set
  // between calls, while the input ends in a part that needs more.
  void readAnswer() {
    if (answerBytesRead_ == kMaxAnswerBytes) return finish(pageTooLarge());
    const std::size_t room = std::min(kMaxAnswerBytes - answerBytesRead_, kReadBytes);
    stream_.async_read_some(buffer_.prepare(room), [this](beast::error_code error, std::size_t read) {
      buffer_.commit(read);
      answerBytesRead_ += read;
      if (error == asio::error::eof && parser_.got_some()) {
        parser_.put_eof(error);
        if (error) return finish(answerError(error));
        return finish(verdictOn(parser_.get()));
      }
      if (error) return finish(answerError(error));
      // An eager parser takes all it can: it stops at the end of the input,
      // at the end of the answer, or on a part that needs more input.
      try {
        buffer_.consume(parser_.put(buffer_.data(), error));
      } catch (const std::length_error& tooLong) {
        // The message keeps a header or trailer line of up to 64 KiB and
        // throws on a longer one. The header stops at the parser's header
        // limit (8 KiB) before that; the trailers only at kMaxAnswerBytes.
        return finish(Error::make(address_.shown() + " did not answer with a web page (" + tooLong.what() + ")"));
      }
      if (error && error != http::error::need_more) return finish(answerError(error));
      if (parser_.is_done()) return finish(verdictOn(parser_.get()));
      readAnswer();
    });
  }

  Error timeoutError() const {
    return Error::make("no answer from " + address_.shown() + " within " + spokenLimit(limit_));
  }

  Error lookupError(beast::error_code error) const {
    if (timedOut_) return timeoutError();
    return Error::make("cannot look up " + address_.host + ": " + error.message());
  }

  Error connectError(beast::error_code error) const {
    if (timedOut_) return timeoutError();
    if (error == asio::error::connection_refused) return Error::make(address_.shown() + " refused the connection");
    return Error::make("cannot reach " + address_.shown() + ": " + error.message());
  }

  Error answerError(beast::error_code error) const {
    if (timedOut_) return timeoutError();
    if (error == http::error::body_limit) return pageTooLarge();
    if (error == http::error::end_of_stream || error == asio::error::eof) {
      return Error::make(address_.shown() + " closed the connection without an answer");
    }
    if (error != http::error::partial_message &&
        error.category() == http::make_error_code(http::error::end_of_stream).category()) {
      return Error::make(address_.shown() + " did not answer with a web page (" + error.message() + ")");
    }
    return Error::make("the connection to " + address_.shown() + " broke off: " + error.message());
  }

  void finish(Error outcome) {
    outcome_ = std::move(outcome);
    done_ = true;
    guard_.cancel();
  }

  PageAddress address_;
  std::chrono::milliseconds limit_;
  asio::io_context io_;
  asio::steady_timer guard_{io_};
  tcp::resolver resolver_{io_};
  beast::tcp_stream stream_{io_};
  beast::flat_buffer buffer_;
  std::size_t answerBytesRead_ = 0;
  http::request<http::empty_body> request_;
  http::response_parser<http::string_body> parser_;
  bool done_ = false;
  bool timedOut_ = false;
  Error outcome_;
};

}  // namespace

Error checkPortalPage(const std::string& url, std::chrono::milliseconds limit) {
  Result<PageAddress> address = pageAddressOf(url);
  if (!address.ok()) return address.error();
  PageFetch fetch(std::move(address).value(), limit);
  return fetch.fetch();
}

}  // namespace portal
