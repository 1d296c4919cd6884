#include "testsupport/portal_server.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include <boost/beast/http/status.hpp>

namespace portal {

namespace {

constexpr std::string_view kKeepAlivePlaceholder = "{{keep-alive-ms}}";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decodeFormText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A text as XML character data; "]]>" would end the section, so it is split
// across two.
std::string cdata(std::string_view text) {
  std::string out = "<![CDATA[";
  for (auto end = text.find("]]>"); end != std::string_view::npos; end = text.find("]]>")) {
    out.append(text.substr(0, end + 2)).append("]]><![CDATA[");
    text.remove_prefix(end + 2);
  }
  return out.append(text).append("]]>");
}

// The gateway's answer: an XML document whose root holds one element per
// text.
HttpResponse xmlAnswer(std::string_view root,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> elements) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<";
  body.append(root).append(">");
  for (const auto& [name, text] : elements) {
    body.append("<").append(name).append(">").append(cdata(text)).append("</").append(name).append(">");
  }
  return HttpResponse(200, "text/xml; charset=utf-8", body.append("</").append(root).append(">\n"));
}

HttpResponse requestResponse(std::initializer_list<std::pair<std::string_view, std::string_view>> elements) {
  return xmlAnswer("requestresponse", elements);
}

// What a web server sends when it cannot serve the request, e.g. 503.
HttpResponse errorPage(int status) {
  const std::string reason(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
  const std::string title = std::to_string(status) + " " + reason;
  return HttpResponse(
      status, "text/html; charset=utf-8",
      "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>\n");
}

HttpResponse wrongMethod(const char* method) {
  return HttpResponse(405, "text/plain; charset=utf-8", std::string("this takes a ") + method);
}

// The page doubles every "'" of the user name it posts.
std::string undoubledQuotes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
  }
  return out;
}

// The next of `answers`, each used once in order until the last, which stays.
template <class Answer>
Answer takeNext(const std::vector<Answer>& answers, std::size_t& next) {
  Answer answer = answers[std::min(next, answers.size() - 1)];
  if (next < answers.size()) ++next;
  return answer;
}

}  // namespace

std::map<std::string, std::string> decodeFormFields(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    auto end = body.find('&');
    std::string_view field = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    if (field.empty()) continue;
    auto equals = field.find('=');
    std::string name = decodeFormText(field.substr(0, equals));
    std::string value = equals == std::string_view::npos ? std::string() : decodeFormText(field.substr(equals + 1));
    fields.emplace(std::move(name), std::move(value));
  }
  return fields;
}

std::string demoPortalPagePath() { return PORTAL_SOURCE_DIR "/demo/httpclient.html"; }

struct PortalServer::State {
  std::string page;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<LoginAnswer> loginAnswers{LoginAnswer{}};
  std::size_t nextLoginAnswer = 0;
  std::vector<std::string> liveAnswers{"ack"};
  std::size_t nextLiveAnswer = 0;
  std::string liveAnswerRoot = "liverequestresponse";
  std::chrono::milliseconds keepAliveInterval{180'000};
  LoginListener onLogin;
  SessionListener onKeepAlive;
  SessionListener onLogout;
  std::vector<PortalLogin> logins;
  std::vector<PortalSessionRequest> keepAlives;
  std::vector<PortalSessionRequest> logouts;
  // The body of the last sign-in when its connection was closed unanswered.
  std::optional<std::string> droppedLoginBody;

  HttpResponse pageAnswer() const {
    std::string filled = page;
    std::string interval;
    {
      std::lock_guard lock(mutex);
      interval = std::to_string(keepAliveInterval.count());
    }
    for (auto at = filled.find(kKeepAlivePlaceholder); at != std::string::npos;
         at = filled.find(kKeepAlivePlaceholder, at + interval.size())) {
      filled.replace(at, kKeepAlivePlaceholder.size(), interval);
    }
    return HttpResponse(200, "text/html; charset=utf-8", filled);
  }

  HttpResponse loginAnswer(const HttpRequestRecord& request) {
    if (request.method != "POST") return wrongMethod("POST");
    auto fields = decodeFormFields(request.body);
    PortalLogin login{undoubledQuotes(fields["username"]), fields["password"]};
    if (auto state = fields.find("state"); state != fields.end()) login.state = state->second;
    login.arrivedAt = std::chrono::steady_clock::now();
    LoginAnswer answer;
    LoginListener listener;
    {
      std::lock_guard lock(mutex);
      // The browser sends a request again when the kept-alive connection
      // it went out on closes unanswered; the page sent it only once.
      if (request.body == droppedLoginBody) {
        HttpResponse resent;
        resent.delivery = HttpResponse::Delivery::closedConnection;
        return resent;
      }
      answer = takeNext(loginAnswers, nextLoginAnswer);
      droppedLoginBody.reset();
      if (answer.delivery == HttpResponse::Delivery::closedConnection) droppedLoginBody = request.body;
      logins.push_back(login);
      listener = onLogin;
      arrived.notify_all();
    }
    if (listener) listener(login);
    HttpResponse response =
        answer.httpStatus == 200
            ? requestResponse({{"status", answer.status}, {"message", answer.message}, {"state", answer.state}})
            : errorPage(answer.httpStatus);
    response.delay = answer.delay;
    response.delivery = answer.delivery;
    return response;
  }

  // Records a keep-alive or sign-out of `username`.
  void record(std::string username, std::vector<PortalSessionRequest>& records, const SessionListener& listener) {
    const PortalSessionRequest request{std::move(username), std::chrono::steady_clock::now()};
    SessionListener listening;
    {
      std::lock_guard lock(mutex);
      records.push_back(request);
      listening = listener;
      arrived.notify_all();
    }
    if (listening) listening(request);
  }

  HttpResponse liveAnswer(const HttpRequestRecord& request) {
    if (request.method != "GET") return wrongMethod("GET");
    const auto query = request.target.find('?');
    const std::string_view fields =
        query == std::string::npos ? std::string_view() : std::string_view(request.target).substr(query + 1);
    record(decodeFormFields(fields)["username"], keepAlives, onKeepAlive);
    std::string ack;
    std::string root;
    {
      std::lock_guard lock(mutex);
      ack = takeNext(liveAnswers, nextLiveAnswer);
      root = liveAnswerRoot;
    }
    return xmlAnswer(root, {{"ack", ack}, {"livemessage", ""}});
  }

  HttpResponse logoutAnswer(const HttpRequestRecord& request) {
    if (request.method != "POST") return wrongMethod("POST");
    record(undoubledQuotes(decodeFormFields(request.body)["username"]), logouts, onLogout);
    return requestResponse({{"status", "LOGIN"}, {"message", "You have signed out."}});
  }

  template <class Record>
  std::optional<Record> waitFor(const std::vector<Record>& records, std::size_t number,
                                std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    if (number == 0 || !arrived.wait_for(lock, timeout, [&] { return records.size() >= number; })) {
      return std::nullopt;
    }
    return records[number - 1];
  }
};

namespace {

// The page and its requests, below `prefix` ("" for the server's top).
void routePage(LocalHttpServer& http, const std::string& prefix, PortalServer::State* handlers) {
  http.handle(prefix + "/httpclient.html", [handlers](const HttpRequestRecord&) { return handlers->pageAnswer(); });
  http.handle(prefix + "/login.xml", [handlers](const HttpRequestRecord& r) { return handlers->loginAnswer(r); });
  http.handle(prefix + "/live", [handlers](const HttpRequestRecord& r) { return handlers->liveAnswer(r); });
  http.handle(prefix + "/logout.xml", [handlers](const HttpRequestRecord& r) { return handlers->logoutAnswer(r); });
}

}  // namespace

Result<std::unique_ptr<PortalServer>> PortalServer::start(unsigned short port, LoginListener onLogin,
                                                          const std::string& pagePath, const std::string& address) {
  std::ifstream file(pagePath, std::ios::binary);
  std::ostringstream page;
  if (!file || !(page << file.rdbuf())) return Error::make("cannot read the portal page " + pagePath);
  auto state = std::make_unique<State>();
  state->page = page.str();
  state->onLogin = std::move(onLogin);

  auto http = LocalHttpServer::start(port, address);
  if (!http.ok()) return http.error();
  routePage(*http.value(), "", state.get());
  return std::unique_ptr<PortalServer>(new PortalServer(std::move(state), std::move(http).value()));
}

std::string PortalServer::serveUnder(const std::string& folder) {
  const std::string prefix = "/" + folder;
  routePage(*http_, prefix, state_.get());
  return http_->url(prefix + "/httpclient.html");
}

PortalServer::PortalServer(std::unique_ptr<State> state, std::unique_ptr<LocalHttpServer> http)
    : state_(std::move(state)), http_(std::move(http)) {}

PortalServer::~PortalServer() = default;

std::string PortalServer::pageUrl() const { return http_->url("/httpclient.html"); }

void PortalServer::setLoginAnswers(std::vector<LoginAnswer> answers) {
  if (answers.empty()) answers.emplace_back();
  std::lock_guard lock(state_->mutex);
  state_->loginAnswers = std::move(answers);
  state_->nextLoginAnswer = 0;
}

void PortalServer::setLiveAnswers(std::vector<std::string> acks) {
  if (acks.empty()) acks.emplace_back("ack");
  std::lock_guard lock(state_->mutex);
  state_->liveAnswers = std::move(acks);
  state_->nextLiveAnswer = 0;
}

void PortalServer::setLiveAnswerRoot(std::string root) {
  std::lock_guard lock(state_->mutex);
  state_->liveAnswerRoot = std::move(root);
}

void PortalServer::setKeepAliveInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(state_->mutex);
  state_->keepAliveInterval = interval;
}

void PortalServer::setKeepAliveListener(SessionListener onKeepAlive) {
  std::lock_guard lock(state_->mutex);
  state_->onKeepAlive = std::move(onKeepAlive);
}

void PortalServer::setLogoutListener(SessionListener onLogout) {
  std::lock_guard lock(state_->mutex);
  state_->onLogout = std::move(onLogout);
}

std::vector<PortalLogin> PortalServer::logins() const {
  std::lock_guard lock(state_->mutex);
  return state_->logins;
}

std::vector<PortalSessionRequest> PortalServer::keepAlives() const {
  std::lock_guard lock(state_->mutex);
  return state_->keepAlives;
}

std::vector<PortalSessionRequest> PortalServer::logouts() const {
  std::lock_guard lock(state_->mutex);
  return state_->logouts;
}

std::optional<PortalLogin> PortalServer::waitForLogin(std::chrono::milliseconds timeout) const {
  return waitForLogin(1, timeout);
}

std::optional<PortalLogin> PortalServer::waitForLogin(std::size_t number, std::chrono::milliseconds timeout) const {
  return state_->waitFor(state_->logins, number, timeout);
}

std::optional<PortalSessionRequest> PortalServer::waitForKeepAlive(std::size_t number,
                                                                   std::chrono::milliseconds timeout) const {
  return state_->waitFor(state_->keepAlives, number, timeout);
}

std::optional<PortalSessionRequest> PortalServer::waitForLogout(std::size_t number,
                                                                std::chrono::milliseconds timeout) const {
  return state_->waitFor(state_->logouts, number, timeout);
}

}  // namespace portal
