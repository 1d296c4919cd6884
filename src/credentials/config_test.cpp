#include "credentials/config.h"

#include <string>

#include <gtest/gtest.h>

namespace portal {
namespace {

struct LoadCase {
  std::string json;
  std::string username;
  std::string password;
};

void expectLoads(const LoadCase& c) {
  SCOPED_TRACE("json: " + c.json);
  Result<Config> config = decodeConfig(c.json);
  ASSERT_TRUE(config.ok()) << config.error().text();
  EXPECT_EQ(config.value().Username, c.username);
  EXPECT_EQ(config.value().Password, c.password);
}

struct ErrorCase {
  std::string json;
  std::string error;
};

void expectFails(const ErrorCase& c) {
  SCOPED_TRACE("json: " + c.json);
  Result<Config> config = decodeConfig(c.json);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().text(), c.error);
}

TEST(DecodeConfigTest, LoadsCredentials) {
  const LoadCase cases[] = {
      {R"({"username":"alice","password":"s3cret"})", "alice", "s3cret"},
      {" { \"password\" : \"p\" , \"username\" : \"u\" } \r\n", "u", "p"},
      {R"({})", "", ""},
      {R"({"username":"only"})", "only", ""},
      {R"({"username":"","password":""})", "", ""},
      {"null", "", ""},
      {" null\n", "", ""},
      {R"({"username":null,"password":null})", "", ""},
  };
  for (const auto& c : cases) expectLoads(c);
}

TEST(DecodeConfigTest, MatchesKeysUnderSimpleCaseFolding) {
  const LoadCase cases[] = {
      {R"({"USERNAME":"u","Password":"p"})", "u", "p"},
      {R"({"UserName":"u","pAsSwOrD":"p"})", "u", "p"},
      // The long s folds to s.
      {"{\"u\xC5\xBF"
       "ername\":\"u\",\"pa\xC5\xBF\xC5\xBFword\":\"p\"}",
       "u", "p"},
      // Keys are compared after their escapes are decoded.
      {R"({"us\u0065rname":"u","\u0050ASSWORD":"p","pa\u017Fsword":"q"})", "u", "q"},
      // Near misses are unknown keys.
      {R"({"username ":"x","user":"x","user_name":"x","passwd":"x"})", "", ""},
      // A Cyrillic e looks like an e but does not fold to it; the Kelvin
      // sign folds to k, which neither name has.
      {"{\"us\xD0\xB5rname\":\"x\",\"\xE2\x84\xAApassword\":\"x\"}", "", ""},
  };
  for (const auto& c : cases) expectLoads(c);
}

TEST(DecodeConfigTest, LastValueWinsAndNullLeavesFieldAlone) {
  const LoadCase cases[] = {
      {R"({"username":"first","username":"second"})", "second", ""},
      {R"({"username":"exact","USERNAME":"folded"})", "folded", ""},
      {R"({"USERNAME":"folded","username":"exact"})", "exact", ""},
      {R"({"username":"kept","username":null})", "kept", ""},
      {R"({"password":"kept","Password":null,"username":"u"})", "u", "kept"},
  };
  for (const auto& c : cases) expectLoads(c);
}

TEST(DecodeConfigTest, SkipsUnknownKeysWhateverTheirValues) {
  const LoadCase cases[] = {
      {R"({"a":1,"b":-2.5e3,"c":true,"d":false,"e":null,"f":"s","username":"u","password":"p"})", "u", "p"},
      {R"({"list":[1,[2,{"username":"inner"}],"]"],"username":"u"})", "u", ""},
      {R"({"obj":{"password":"inner","x":{"}":"{"}},"password":"p"})", "", "p"},
      {R"({"text":"a\"b\\","username":"u"})", "u", ""},
      {R"({"":"","username":"u"})", "u", ""},
  };
  for (const auto& c : cases) expectLoads(c);

  // Skipping a value as deep as the syntax allows needs no deep recursion.
  std::string deep = "{\"extra\":" + std::string(9999, '[') + std::string(9999, ']') + ",\"username\":\"u\"}";
  expectLoads({deep, "u", ""});
}

TEST(DecodeConfigTest, DecodesStringsAsRfc8259Says) {
  const LoadCase cases[] = {
      {R"({"username":"a\"b\\c\/d\b\f\n\r\t"})", "a\"b\\c/d\b\f\n\r\t", ""},
      {R"({"username":"\u00e9\u00C9\u20AC"})", "\xC3\xA9\xC3\x89\xE2\x82\xAC", ""},
      {R"({"username":"\ud83d\ude00"})", "\xF0\x9F\x98\x80", ""},
      {R"({"username":"\u0000"})", std::string(1, '\0'), ""},
      // Texts are kept exactly: no trimming, no normalisation.
      {R"({"username":"  spaced  ","password":"e\u0301"})", "  spaced  ", "e\xCC\x81"},
      {"{\"username\":\"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\"}", "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD", ""},
  };
  for (const auto& c : cases) expectLoads(c);
}

TEST(DecodeConfigTest, ReplacesUnpairedSurrogatesAndBadUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  const LoadCase cases[] = {
      {R"({"username":"\ud83d"})", fffd, ""},
      {R"({"username":"\ude00"})", fffd, ""},
      {R"({"username":"\ud83dx"})", fffd + "x", ""},
      {R"({"username":"\ud83d\u0041"})", fffd + "A", ""},
      {R"({"username":"\ude00\ud83d"})", fffd + fffd, ""},
      {R"({"username":"\ud83d\ud83d\ude00"})", fffd + "\xF0\x9F\x98\x80", ""},
      {R"({"username":"\ud83d\n"})", fffd + "\n", ""},
      // One U+FFFD per byte that is not part of valid UTF-8.
      {"{\"username\":\"a\xFF"
       "b\"}",
       "a" + fffd + "b", ""},
      {"{\"username\":\"\xE2\x82\"}", fffd + fffd, ""},
      {"{\"username\":\"\xC0\xAF\"}", fffd + fffd, ""},
      {"{\"username\":\"\xED\xA0\x80\"}", fffd + fffd + fffd, ""},
      {"{\"username\":\"\xF4\x90\x80\x80\"}", fffd + fffd + fffd + fffd, ""},
      {"{\"password\":\"\x80\xC3\xA9\"}", "", fffd + "\xC3\xA9"},
  };
  for (const auto& c : cases) expectLoads(c);
}

TEST(DecodeConfigTest, RejectsValuesOfTheWrongKind) {
  const ErrorCase cases[] = {
      {R"("text")", "cannot decode string into Config"},
      {"42", "cannot decode number into Config"},
      {"true", "cannot decode bool into Config"},
      {"[]", "cannot decode array into Config"},
      {R"([{"username":"u"}])", "cannot decode array into Config"},
      {R"({"username":42})", "cannot decode number into Config.username of type string"},
      {R"({"username":false})", "cannot decode bool into Config.username of type string"},
      {R"({"username":["u"]})", "cannot decode array into Config.username of type string"},
      {R"({"username":{"value":"u"}})", "cannot decode object into Config.username of type string"},
      // The error names the field, not the key as written.
      {R"({"PASSWORD":0})", "cannot decode number into Config.password of type string"},
      // Decoding goes on after a type error; the first one is the result.
      {R"({"password":1,"username":[],"password":"p"})", "cannot decode number into Config.password of type string"},
      {R"({"username":"u","password":"p","Username":{}})", "cannot decode object into Config.username of type string"},
  };
  for (const auto& c : cases) expectFails(c);
}

TEST(DecodeConfigTest, SyntaxIsCheckedBeforeAnythingIsDecoded) {
  const ErrorCase cases[] = {
      {"", "unexpected end of JSON input"},
      {"\xEF\xBB\xBF{\"username\":\"u\"}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {R"({"username":42} x)", "invalid character 'x' after top-level value"},
      {R"({"username":"u","password":"p"}})", "invalid character '}' after top-level value"},
      {R"([1,2] {)", "invalid character '{' after top-level value"},
      {R"({"username":"u",})", "invalid character '}' looking for beginning of object key string"},
  };
  for (const auto& c : cases) expectFails(c);
}

}  // namespace
}  // namespace portal
