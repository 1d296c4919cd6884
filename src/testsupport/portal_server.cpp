#include "testsupport/portal_server.h"

#include <fstream>
#include <sstream>

namespace portal {

namespace {

bool isLoginPost(const HttpRequestRecord& request) {
  return request.method == "POST" && request.path() == "/login.xml";
}

PortalLogin loginFrom(const HttpRequestRecord& request) {
  auto fields = decodeFormFields(request.body);
  return PortalLogin{fields["username"], fields["password"]};
}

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

Result<std::unique_ptr<PortalServer>> PortalServer::start(unsigned short port, LoginListener onLogin,
                                                          const std::string& pagePath) {
  std::ifstream file(pagePath, std::ios::binary);
  std::ostringstream page;
  if (!file || !(page << file.rdbuf())) return Error::make("cannot read the portal page " + pagePath);

  auto http = LocalHttpServer::start(port);
  if (!http.ok()) return http.error();
  std::unique_ptr<PortalServer> server(new PortalServer(std::move(http).value()));

  server->http_->serve("/httpclient.html", "text/html; charset=utf-8", page.str());
  server->http_->handle("/login.xml", [onLogin = std::move(onLogin)](const HttpRequestRecord& request) {
    if (!isLoginPost(request)) return HttpResponse(405, "text/plain; charset=utf-8", "the sign-in takes a POST");
    if (onLogin) onLogin(loginFrom(request));
    return HttpResponse(200, "text/xml; charset=utf-8",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<login><result>ok</result></login>\n");
  });
  return server;
}

std::string PortalServer::pageUrl() const { return http_->url("/httpclient.html"); }

std::vector<PortalLogin> PortalServer::logins() const {
  std::vector<PortalLogin> out;
  for (const auto& request : http_->requests()) {
    if (isLoginPost(request)) out.push_back(loginFrom(request));
  }
  return out;
}

std::optional<PortalLogin> PortalServer::waitForLogin(std::chrono::milliseconds timeout) const {
  auto request = http_->waitForRequest(isLoginPost, timeout);
  if (!request) return std::nullopt;
  return loginFrom(*request);
}

}  // namespace portal
