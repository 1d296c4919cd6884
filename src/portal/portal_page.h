#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "browser/browser_step.h"
#include "core/context.h"
#include "core/error.h"
#include "portal/gateway_answer.h"

namespace portal {

// What the program knows of the gateway's login page: its form, the
// requests it sends and what it shows. The login scripts that act on it are
// in portal_login.h. Any thread.

// The login form's user-name and password fields and its sign-in link.
inline constexpr const char* kUsernameField = R"sel(//input[@name="username"])sel";
inline constexpr const char* kPasswordField = R"sel(//input[@name="password"])sel";
inline constexpr const char* kSubmitLink = R"sel(a[href="javascript:submitRequest()"])sel";

// The page's own requests to the gateway.
enum class PageRequest {
  signIn,     // login.xml, posted by the sign-in control
  keepAlive,  // live, sent at the interval the gateway's answer set
  signOut,    // logout.xml, posted by the sign-out control and as the page unloads
};

// Which of the page's requests one to `url` with `method` is, for the page
// at `portalUrl`: known by its file at the portal's origin (isAtPortal), as
// the page sends them relative to its own folder. Nothing for any other.
std::optional<PageRequest> pageRequest(std::string_view portalUrl, std::string_view url, std::string_view method);

// Whether a document at `documentUrl` is the login page `portalUrl` itself
// (its query aside), and not the browser's error page for it, which is
// shown when `unreachableUrl` is set.
bool isLoginPage(std::string_view portalUrl, std::string_view documentUrl, std::string_view unreachableUrl);

// Whether the tab's page shows the user-name field: the page shows its form
// while signed out.
Result<bool> isLoginFormShown(const Context& run);

// What the page shows of its latest sign-in: the form's class ("loggedout",
// "loggedin", ...) and its status line.
struct PageState {
  std::string form;
  std::string message;
};

// Reads the page's state into `state`.
BrowserStep readPageState(PageState& state);

// The gateway's answer as the page shows it, for when the answer itself
// could not be read: signed in, or refused with the page's message. An error
// when the page shows a request that got no answer (the signed-out form with
// no message), nothing when it shows no outcome yet.
std::optional<Result<GatewayAnswer>> answerShown(const PageState& state);

}  // namespace portal
