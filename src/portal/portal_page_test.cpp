#include "portal/portal_page.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

constexpr const char* kPage = "http://10.0.0.1:8090/httpclient.html";

TEST(PortalPageTest, KnowsThePagesOwnRequestsByTheirFileAtThePortal) {
  const struct {
    const char* url;
    const char* method;
    std::optional<PageRequest> kind;
  } cases[] = {
      {"http://10.0.0.1:8090/login.xml", "POST", PageRequest::signIn},
      {"http://10.0.0.1:8090/live?mode=192&username=jane&a=1", "GET", PageRequest::keepAlive},
      {"http://10.0.0.1:8090/logout.xml", "POST", PageRequest::signOut},
      // A page in a folder of its own sends them relative to that folder.
      {"http://10.0.0.1:8090/portal/login.xml?t=1", "POST", PageRequest::signIn},
      // The gateway's https:// page is the portal's too.
      {"https://10.0.0.1/login.xml", "POST", PageRequest::signIn},
      // Only a posted sign-in or sign-out is one.
      {"http://10.0.0.1:8090/login.xml", "GET", std::nullopt},
      {"http://10.0.0.1:8090/logout.xml", "GET", std::nullopt},
      {"http://10.0.0.1:8090/login.xml.bak", "POST", std::nullopt},
      {"http://10.0.0.1:8090/httpclient.html", "GET", std::nullopt},
      // Elsewhere, whatever the file.
      {"http://10.0.0.2:8090/login.xml", "POST", std::nullopt},
      {"http://10.0.0.1:8091/live", "GET", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pageRequest(kPage, c.url, c.method), c.kind) << c.method << " " << c.url;
  }
}

TEST(PortalPageTest, TheLoginPageIsItsOwnAddressAndNotTheBrowsersErrorPageForIt) {
  EXPECT_TRUE(isLoginPage(kPage, kPage, ""));
  EXPECT_TRUE(isLoginPage(kPage, "http://10.0.0.1:8090/httpclient.html?lang=en", ""));
  EXPECT_FALSE(isLoginPage(kPage, "chrome-error://chromewebdata/", kPage));
  EXPECT_FALSE(isLoginPage(kPage, kPage, kPage));
  EXPECT_FALSE(isLoginPage(kPage, "http://10.0.0.1:8090/other.html", ""));
  EXPECT_FALSE(isLoginPage(kPage, "http://10.9.9.9/", ""));
}

TEST(PortalPageTest, TellsTheAnswerThePageShowsWhenItsBodyCannotBeRead) {
  const std::optional<Result<GatewayAnswer>> refused = answerShown({"loggedout shake", "Invalid user name/password"});
  ASSERT_TRUE(refused && refused->ok());
  EXPECT_EQ(signInStatus(refused->value()), SignInStatus::refused);
  EXPECT_EQ(refused->value().message, "Invalid user name/password");

  const std::optional<Result<GatewayAnswer>> signedIn = answerShown({"loggedin", ""});
  ASSERT_TRUE(signedIn && signedIn->ok());
  EXPECT_EQ(signInStatus(signedIn->value()), SignInStatus::signedIn);

  // A request that got no answer shows as the signed-out form without a message.
  const std::optional<Result<GatewayAnswer>> unanswered = answerShown({"loggedout", ""});
  ASSERT_TRUE(unanswered);
  EXPECT_EQ(unanswered->error().text(), "the gateway did not answer the sign-in");

  // Another class (the spinner's), or no form at all: no outcome yet.
  EXPECT_FALSE(answerShown({"spinner", ""}));
  EXPECT_FALSE(answerShown({"", ""}));
}

}  // namespace
}  // namespace portal
