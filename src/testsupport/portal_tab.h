#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include <boost/json/value.hpp>

#include "core/error.h"

namespace portal {

// What a user sees of the sign-in part of the portal's page.
struct PortalPageState {
  // The class of #credentials: "loggedout", "loggedout shake" or "loggedin".
  std::string credentialsClass;
  // What shows of it: "fields" (the form), "waiting" (the spinner) or
  // "signed in".
  std::string view;
  // The status line's class and text while it shows, else both empty.
  std::string statusClass;
  std::string status;
  // What the fields hold, shown or not.
  std::string username;
  std::string password;

  bool operator==(const PortalPageState&) const = default;
};

// In one line, for test messages.
std::ostream& operator<<(std::ostream& out, const PortalPageState& state);

// A second DevTools client on the browser's tab that shows the portal's
// page, acting there as the user would by hand, beside the client that
// drives the browser (a tab takes several). For tests of what the program
// does when the user acts in its tab. The test's thread only.
class PortalTab {
 public:
  // Connects to the page target that shows `pageUrl`, found among the
  // targets of the browser whose DevTools port is `devToolsPort`, waiting
  // up to `timeout` for it. Every call after it waits up to `timeout` for its
  // answer, and the connection is lost when that passes.
  static Result<std::unique_ptr<PortalTab>> connect(unsigned short devToolsPort, const std::string& pageUrl,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~PortalTab();
  PortalTab(const PortalTab&) = delete;
  PortalTab& operator=(const PortalTab&) = delete;

  // The value of `expression` in the page, evaluated as if from a user's
  // gesture; a promise is awaited. An exception the expression throws is
  // the error.
  Result<boost::json::value> evaluate(const std::string& expression);

  // Types `username` and `password` into the shown fields, after what they
  // hold, and clicks the sign-in control.
  Error signIn(const std::string& username, const std::string& password);
  // Clicks the page's own sign-out control.
  Error signOut();
  // Closes the browser, as its user does by closing its window: it ends
  // cleanly, its tabs with it.
  void closeBrowser();
  // Answers the gateway's challenge. The page has no view for one, so this
  // puts `response` in the password field and sends the page's next
  // sign-in through its own script, which adds the challenge's state.
  Error answerChallenge(const std::string& response);

  Result<PortalPageState> state();

  struct Connection;

 private:
  explicit PortalTab(std::unique_ptr<Connection> connection);
  // Types `text` into the field `selector` names, as key presses would.
  Error typeInto(const std::string& selector, const std::string& text);
  // Presses and releases the mouse's left button on the middle of the
  // element `selector` names.
  Error click(const std::string& selector);

  std::unique_ptr<Connection> connection_;
};

}  // namespace portal
