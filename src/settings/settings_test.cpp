#include "settings/settings.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

TEST(Settings, ReadBackAsTheyWereWritten) {
  for (const Settings& settings : {Settings{"http://127.0.0.2:18090/httpclient.html", false},
                                   Settings{"https://gw.example.org/login?a=%22b%22&c='d'", true}}) {
    const std::string text = encodeSettings(settings);
    EXPECT_EQ(text.back(), '\n');
    Result<Settings> read = decodeSettings(text);
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(read.value().portal, settings.portal);
    EXPECT_EQ(read.value().storedCredentials, settings.storedCredentials);
  }
  EXPECT_EQ(encodeSettings({"http://10.0.0.1:8090/httpclient.html", true}),
            "{\"portal\":\"http://10.0.0.1:8090/httpclient.html\",\"credentials\":\"credential store\"}\n");
}

TEST(Settings, ADecodedFileTakesWhatItKnowsAndSaysWhatIsWrong) {
  const struct {
    const char* text;
    const char* portalOrError;
    bool stored = false;
  } cases[] = {
      // Written by hand, or by a later version.
      {R"({"portal": "10.0.0.1", "credentials": "config.json"})", "http://10.0.0.1:8090/httpclient.html"},
      {R"({"credentials": "credential store", "theme": 1, "portal": "http://gw/"})", "http://gw/", true},
      {"", "not a JSON object"},
      {"[]", "not a JSON object"},
      {R"({"portal": "10.0.0.1", "credentials": "config.json"} x)", "not a JSON object"},
      {R"({"credentials": "config.json"})", "no \"portal\" address"},
      {R"({"portal": 5, "credentials": "config.json"})", "no \"portal\" address"},
      {R"({"portal": "10.0.0.1/x", "credentials": "config.json"})",
       "invalid portal address \"10.0.0.1/x\": an address with a path must begin with http:// or https://"},
      {R"({"portal": "10.0.0.1"})", "\"credentials\" must be \"credential store\" or \"config.json\""},
      {R"({"portal": "10.0.0.1", "credentials": "keyring"})",
       "\"credentials\" must be \"credential store\" or \"config.json\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Settings> read = decodeSettings(c.text);
    if (read.ok()) {
      EXPECT_EQ(read.value().portal, c.portalOrError);
      EXPECT_EQ(read.value().storedCredentials, c.stored);
    } else {
      EXPECT_EQ(read.error().text(), c.portalOrError);
    }
  }
}

}  // namespace
}  // namespace portal
