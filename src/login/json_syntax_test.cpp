#include "login/json_syntax.h"

#include <string>

#include <gtest/gtest.h>

namespace portal {
namespace {

struct SyntaxCase {
  std::string input;
  std::string error;  // empty for valid input
};

void expectSyntax(const SyntaxCase& c) {
  SCOPED_TRACE("input: " + c.input);
  EXPECT_EQ(checkJsonSyntax(c.input).text(), c.error);
}

TEST(JsonSyntaxTest, AcceptsWellFormedValues) {
  const SyntaxCase cases[] = {
      {"null", ""},
      {" \t\r\n{}\n", ""},
      {"[]", ""},
      {"0", ""},
      {"-0", ""},
      {"1", ""},
      {"-12.50e+10", ""},
      {"1E-5", ""},
      {"0.5E5", ""},
      {"true", ""},
      {"false ", ""},
      {R"({"a":[1,{"b":null,"c":[]}],"d":-0.5e+10, "e" : "x" })", ""},
      {R"("\"\\\/\b\f\n\r\t\u00e9\uD83D\ude00")", ""},
      // Bytes that are not UTF-8 are the decoder's business, not a syntax error.
      {"\"\xff\xc0\xed\xa0\x80\"", ""},
      {"[1,\"]\",{\"}\":\"[\"}]", ""},
  };
  for (const auto& c : cases) expectSyntax(c);
}

TEST(JsonSyntaxTest, TruncatedInputIsUnexpectedEnd) {
  const std::string end = "unexpected end of JSON input";
  const SyntaxCase cases[] = {
      {"", end},         {" \t\r\n", end},   {"[", end},   {"{", end},       {R"({"a")", end},
      {R"({"a":)", end}, {R"({"a":1)", end}, {"[1,", end}, {R"("abc)", end}, {R"("\)", end},
      {R"("\u12)", end}, {"-", end},         {"1.", end},  {"1e", end},      {"1e+", end},
      {"tru", end},      {"f", end},         {"nul", end}, {"[[]", end},
  };
  for (const auto& c : cases) expectSyntax(c);
}

TEST(JsonSyntaxTest, NamesTheOffendingByteAndItsPlace) {
  const SyntaxCase cases[] = {
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[+1]", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[,1]", "invalid character ',' looking for beginning of value"},
      {R"({"a":})", "invalid character '}' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"({,})", "invalid character ',' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a",1})", "invalid character ',' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {R"({"a":1])", "invalid character ']' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"01", "invalid character '1' after top-level value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"[1]]", "invalid character ']' after top-level value"},
      {"true false", "invalid character 'f' after top-level value"},
      {"\"a\"\"b\"", "invalid character '\"' after top-level value"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\U0041")", "invalid character 'U' in string escape code"},
      {R"("\'")", "invalid character '\\'' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {R"("\u123")", "invalid character '\"' in \\u hexadecimal character escape"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"-.5", "invalid character '.' in numeric literal"},
      {"[-]", "invalid character ']' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+-2", "invalid character '-' in exponent of numeric literal"},
      {"1.5E ", "invalid character ' ' in exponent of numeric literal"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"tru ", "invalid character ' ' in literal true (expecting 'e')"},
      {"fals0", "invalid character '0' in literal false (expecting 'e')"},
      {"fAlse", "invalid character 'A' in literal false (expecting 'a')"},
      {"nUll", "invalid character 'U' in literal null (expecting 'u')"},
      {"[nul]", "invalid character ']' in literal null (expecting 'l')"},
  };
  for (const auto& c : cases) expectSyntax(c);
}

// The byte is shown as the character with its value as code point, escaped
// like a quoted literal when it is not printable.
TEST(JsonSyntaxTest, ShowsTheOffendingByteReadably) {
  const std::string place = " looking for beginning of value";
  const SyntaxCase cases[] = {
      {std::string(1, '\0'), "invalid character '\\x00'" + place},
      {"\x01", "invalid character '\\x01'" + place},
      {"\x1f", "invalid character '\\x1f'" + place},
      {"\a", "invalid character '\\a'" + place},
      {"\b", "invalid character '\\b'" + place},
      {"\f", "invalid character '\\f'" + place},
      {"\v", "invalid character '\\v'" + place},
      {"\x7f", "invalid character '\\x7f'" + place},
      {"\\", "invalid character '\\\\'" + place},
      {"'", "invalid character '\\''" + place},
      {"\x80", "invalid character '\\u0080'" + place},
      {"\x9f", "invalid character '\\u009f'" + place},
      {"\xa0", "invalid character '\\u00a0'" + place},
      {"\xad", "invalid character '\\u00ad'" + place},
      {"\xa1", "invalid character '\xC2\xA1'" + place},
      {"\xe9", "invalid character '\xC3\xA9'" + place},
      {"\xff", "invalid character '\xC3\xBF'" + place},
      {"[1\r]x", "invalid character 'x' after top-level value"},
      {"{\"a\":\"b\"}\r\n\x1a", "invalid character '\\x1a' after top-level value"},
  };
  for (const auto& c : cases) expectSyntax(c);
}

std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(JsonSyntaxTest, NestingDeeperThanTheLimitFails) {
  EXPECT_TRUE(checkJsonSyntax(nestedArrays(kMaxJsonNesting)).ok());
  EXPECT_TRUE(checkJsonSyntax(nestedObjects(kMaxJsonNesting)).ok());
  EXPECT_EQ(checkJsonSyntax(nestedArrays(kMaxJsonNesting + 1)).text(), "invalid character '[' exceeded max depth");
  EXPECT_EQ(checkJsonSyntax(nestedObjects(kMaxJsonNesting + 1)).text(), "invalid character '{' exceeded max depth");
  // Depth counts open containers, not how many were ever opened.
  std::string wide;
  for (int i = 0; i < 3; ++i) wide += nestedArrays(kMaxJsonNesting - 1) + ",";
  EXPECT_TRUE(checkJsonSyntax("[" + wide + "1]").ok());
}

TEST(JsonSyntaxTest, ReportsTheFirstErrorOnly) {
  // The scan stops at the first bad byte even when later bytes are also bad
  // and the input is cut short.
  EXPECT_EQ(checkJsonSyntax("[1,x,y").text(), "invalid character 'x' looking for beginning of value");
}

}  // namespace
}  // namespace portal
