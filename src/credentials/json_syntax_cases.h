#pragma once

// The syntax check's cases, shared by its own test and by the test that
// holds its verdicts against Boost.JSON's.

#include <cstddef>
#include <string>

#include "credentials/json_syntax.h"

namespace portal {

struct SyntaxCase {
  std::string input;
  std::string error;  // empty for valid input
};

// Valid JSON texts.
inline const SyntaxCase kWellFormedJson[] = {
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

inline const std::string kUnexpectedEnd = "unexpected end of JSON input";
// Texts that end before their value is complete.
inline const SyntaxCase kTruncatedJson[] = {
    {"", kUnexpectedEnd},        {" \t\r\n", kUnexpectedEnd},  {"[", kUnexpectedEnd},         {"{", kUnexpectedEnd},
    {R"({"a")", kUnexpectedEnd}, {R"({"a":)", kUnexpectedEnd}, {R"({"a":1)", kUnexpectedEnd}, {"[1,", kUnexpectedEnd},
    {R"("abc)", kUnexpectedEnd}, {R"("\)", kUnexpectedEnd},    {R"("\u12)", kUnexpectedEnd},  {"-", kUnexpectedEnd},
    {"1.", kUnexpectedEnd},      {"1e", kUnexpectedEnd},       {"1e+", kUnexpectedEnd},       {"tru", kUnexpectedEnd},
    {"f", kUnexpectedEnd},       {"nul", kUnexpectedEnd},      {"[[]", kUnexpectedEnd},
};

// Each syntax error's place, with the byte that stood there.
inline const SyntaxCase kMisplacedBytes[] = {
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

inline const std::string kAtBeginningOfValue = " looking for beginning of value";
// The offending byte shown as the character with its value as code point,
// escaped like a quoted literal when it is not printable.
inline const SyntaxCase kUnprintableBytes[] = {
    {std::string(1, '\0'), "invalid character '\\x00'" + kAtBeginningOfValue},
    {"\x01", "invalid character '\\x01'" + kAtBeginningOfValue},
    {"\x1f", "invalid character '\\x1f'" + kAtBeginningOfValue},
    {"\a", "invalid character '\\a'" + kAtBeginningOfValue},
    {"\b", "invalid character '\\b'" + kAtBeginningOfValue},
    {"\f", "invalid character '\\f'" + kAtBeginningOfValue},
    {"\v", "invalid character '\\v'" + kAtBeginningOfValue},
    {"\x7f", "invalid character '\\x7f'" + kAtBeginningOfValue},
    {"\\", "invalid character '\\\\'" + kAtBeginningOfValue},
    {"'", "invalid character '\\''" + kAtBeginningOfValue},
    {"\x80", "invalid character '\\u0080'" + kAtBeginningOfValue},
    {"\x9f", "invalid character '\\u009f'" + kAtBeginningOfValue},
    {"\xa0", "invalid character '\\u00a0'" + kAtBeginningOfValue},
    {"\xad", "invalid character '\\u00ad'" + kAtBeginningOfValue},
    {"\xa1", "invalid character '\xC2\xA1'" + kAtBeginningOfValue},
    {"\xe9", "invalid character '\xC3\xA9'" + kAtBeginningOfValue},
    {"\xff", "invalid character '\xC3\xBF'" + kAtBeginningOfValue},
    {"[1\r]x", "invalid character 'x' after top-level value"},
    {"{\"a\":\"b\"}\r\n\x1a", "invalid character '\\x1a' after top-level value"},
};

inline std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

inline std::string nestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

}  // namespace portal
