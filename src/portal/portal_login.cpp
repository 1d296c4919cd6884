#include "portal/portal_login.h"

#include "browser/input.h"
#include "browser/navigation.h"
#include "browser/query.h"
#include "portal/portal_address.h"

namespace portal {

namespace {

constexpr std::string_view kMovedPrefix = "the portal's page moved to ";
constexpr std::string_view kMovedSuffix = "; not signing in there";
// A page's address can be as long as the page wants (a data: address holds
// the page itself); the line shows its start.
constexpr std::size_t kShownAddressLength = 200;

std::string shownAddress(const std::string& url) {
  if (url.size() <= kShownAddressLength) return url;
  std::size_t cut = kShownAddressLength;
  // Not within a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(url[cut]) & 0xC0) == 0x80) --cut;
  return url.substr(0, cut) + "...";
}

// Both credentials typed into their fields, then the sign-in link clicked.
void appendTyping(std::vector<BrowserStep>& steps, const std::string& url, const Config& config) {
  steps.push_back(typeInto(kUsernameField, config.Username, onPortalPage(url)));
  steps.push_back(typeInto(kPasswordField, config.Password, onPortalPage(url)));
  steps.push_back(clickOn(kSubmitLink, onPortalPage(url)));
}

}  // namespace

std::vector<BrowserStep> openLoginPage(const std::string& url) {
  return {
      openPage(url),
      // Typing into a window that has not drawn the page yet is lost
      // without an error, so the field must also have been shown.
      stepList({awaitVisible(kUsernameField), awaitPresented()}),
  };
}

std::vector<BrowserStep> submit(const std::string& url, const Config& config) {
  std::vector<BrowserStep> steps = openLoginPage(url);
  appendTyping(steps, url, config);
  return steps;
}

std::vector<BrowserStep> submitAgain(const std::string& url, const Config& config) {
  std::vector<BrowserStep> steps{awaitVisible(kUsernameField), emptyField(kUsernameField), emptyField(kPasswordField)};
  appendTyping(steps, url, config);
  return steps;
}

InputGuard onPortalPage(std::string url) {
  return [url = std::move(url)](const Context& run) {
    const std::string shown = topDocumentUrl(run);
    if (isAtPortal(url, shown)) return Error();
    std::string text(kMovedPrefix);
    text += shownAddress(shown);
    text += kMovedSuffix;
    return Error::make(std::move(text));
  };
}

bool isPageMoved(const Error& err) {
  return err.text().starts_with(kMovedPrefix) && err.text().ends_with(kMovedSuffix);
}

}  // namespace portal
