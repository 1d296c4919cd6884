#include "portal/portal_page.h"

#include <boost/json.hpp>

#include "browser/json.h"
#include "browser/query.h"
#include "browser/session.h"
#include "portal/portal_address.h"

namespace portal {

namespace {

// Reads the form's class and its status line.
constexpr const char* kPageStateScript =
    "(() => { const c = document.getElementById('credentials'); const s = document.getElementById('statusmessage'); "
    "return { form: c ? c.className : '', message: s ? s.textContent : '' }; })()";

// The address without its query and fragment.
std::string_view pathPart(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

// The last segment of the address's path.
std::string_view fileOf(std::string_view url) {
  const std::string_view path = pathPart(url);
  return path.substr(path.rfind('/') + 1);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::optional<PageRequest> pageRequest(std::string_view portalUrl, std::string_view url, std::string_view method) {
  if (!isAtPortal(portalUrl, url)) return std::nullopt;
  const std::string_view file = fileOf(url);
  if (file == "login.xml" && method == "POST") return PageRequest::signIn;
  if (file == "live") return PageRequest::keepAlive;
  if (file == "logout.xml" && method == "POST") return PageRequest::signOut;
  return std::nullopt;
}

bool isLoginPage(std::string_view portalUrl, std::string_view documentUrl, std::string_view unreachableUrl) {
  return unreachableUrl.empty() && pathPart(documentUrl) == pathPart(portalUrl);
}

Result<bool> isLoginFormShown(const Context& run) { return isShown(run, kUsernameField); }

BrowserStep readPageState(PageState& state) {
  return [&state](const Context& run) {
    boost::json::value reply;
    if (Error err =
            sendCommand(run, "Runtime.evaluate",
                        boost::json::object{{"expression", kPageStateScript}, {"returnByValue", true}}, &reply)) {
      return err;
    }
    return readJson(reply, "Runtime.evaluate", [&](JsonReader& r) {
      JsonReader value = r.member("result").member("value");
      value.text("form", state.form);
      value.text("message", state.message);
    });
  };
}

std::optional<Result<GatewayAnswer>> answerShown(const PageState& state) {
  if (contains(state.form, "loggedout")) {
    // The page shows a failed request as a signed-out form with no message.
    if (state.message.empty()) return Result<GatewayAnswer>(Error::make("the gateway did not answer the sign-in"));
    return Result<GatewayAnswer>(GatewayAnswer{.status = std::string(kRefusedStatus), .message = state.message});
  }
  if (contains(state.form, "loggedin"))
    return Result<GatewayAnswer>(GatewayAnswer{.status = std::string(kSignedInStatus)});
  return std::nullopt;
}

}  // namespace portal
