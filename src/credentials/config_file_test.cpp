#include "credentials/config_file.h"

#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "core/format.h"
#include "credentials/json_syntax.h"

namespace portal {
namespace {

using namespace std::string_literals;

std::string everyControlCharacter() {
  std::string text;
  for (char c = 0x01; c < 0x20; ++c) text += c;
  return text + '\x7f';
}

TEST(ConfigFile, IsTheFamiliarOneLineObject) {
  Result<std::string> text = encodeConfig({"jane", "secret"});
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_EQ(text.value(), "{\"username\": \"jane\", \"password\": \"secret\"}\n");

  text = encodeConfig({"a\"b\\c/d\x01\x1f\b\f\n\r\t\x7f", "\xE2\x82\xAC"});
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_EQ(text.value(), R"({"username": "a\"b\\c/d\u0001\u001f\b\f\n\r\t)"
                          "\x7f"
                          R"(", "password": "€"})"
                          "\n");
}

TEST(ConfigFile, HardTextsReadBackAsExactlyTheSameBytes) {
  const std::string texts[] = {
      "",
      "\"",
      "\\",
      "'",
      "/",
      "\\u0041",
      everyControlCharacter(),
      "a\0b"s,
      "\0"s,
      "\xE2\x82\xAC",                      // €
      "&=%+ ?#;",                          // what a form or a URL would encode
      "\xF0\x9F\x98\x80\xF0\x9F\x94\x91",  // emoji, outside the BMP
      "\xF4\x8F\xBF\xBF",                  // U+10FFFF
      "\xE2\x80\xA8\xE2\x80\xA9",          // U+2028, U+2029
      "\xEF\xBB\xBF\x62om",                // U+FEFF inside a text
      "\xEF\xBF\xBD",                      // U+FFFD itself
      "  leading and trailing  ",
  };
  for (const std::string& text : texts) {
    for (const Config& config : {Config{text, "secret"}, Config{"jane", text}}) {
      SCOPED_TRACE("user name " + quote(config.Username) + ", password " + quote(config.Password));
      Result<std::string> encoded = encodeConfig(config);
      ASSERT_TRUE(encoded.ok()) << encoded.error().text();
      EXPECT_FALSE(checkJsonSyntax(encoded.value()));

      Result<Config> decoded = decodeConfig(encoded.value());
      ASSERT_TRUE(decoded.ok()) << decoded.error().text();
      EXPECT_EQ(decoded.value().Username, config.Username);
      EXPECT_EQ(decoded.value().Password, config.Password);

      // A second reader, strict about UTF-8, sees the same texts.
      boost::system::error_code ec;
      const boost::json::value value = boost::json::parse(encoded.value(), ec);
      ASSERT_FALSE(ec) << ec.message();
      EXPECT_EQ(value.as_object().at("username").as_string(), config.Username);
      EXPECT_EQ(value.as_object().at("password").as_string(), config.Password);
    }
  }
}

TEST(ConfigFile, RefusesTextThatIsNotUtf8) {
  const std::string bad[] = {
      "\x80",              // a continuation byte alone
      "caf\xC3",           // cut short
      "\xC0\xAF",          // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "ok\xFFok",
  };
  for (const std::string& text : bad) {
    EXPECT_EQ(encodeConfig({text, "secret"}).error().text(), "the user name is not valid UTF-8 text");
    EXPECT_EQ(encodeConfig({"jane", text}).error().text(), "the password is not valid UTF-8 text");
  }
}

}  // namespace
}  // namespace portal
