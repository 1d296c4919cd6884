#include "login/portal_login.h"

#include "browser/input.h"
#include "browser/navigation.h"
#include "browser/query.h"

namespace portal {

std::string portalUrl() { return "http://" PORTAL_HOST ":8090/httpclient.html"; }

std::vector<BrowserStep> submit(const std::string& url, const Config& config) {
  return {
      openPage(url),
      // Typing into a window that has not drawn the page yet is lost
      // without an error, so the field must also have been shown.
      stepList({awaitVisible(kUsernameField), awaitPresented()}),
      typeInto(kUsernameField, config.Username),
      typeInto(kPasswordField, config.Password),
      clickOn(kSubmitLink),
  };
}

}  // namespace portal
