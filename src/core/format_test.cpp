#include "core/format.h"

#include <string>

#include <gtest/gtest.h>

namespace portal {
namespace {

TEST(Quote, EscapesLikeAQuotedLiteral) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"ws://127.0.0.1:9222/devtools/browser/x", R"("ws://127.0.0.1:9222/devtools/browser/x")"},
      {"say \"hi\" \\ 'there'", R"("say \"hi\" \\ 'there'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\u00e9 \u00a5 \U0001F600", "\"caf\u00e9 \u00a5 \U0001F600\""},
      // Non-printable characters: C1 control, no-break space, soft hyphen,
      // ideographic space, private use, unassigned, astral private use.
      {"\u0085\u00a0\u00ad\u3000\ue000\u0378\U000F0000", R"("\u0085\u00a0\u00ad\u3000\ue000\u0378\U000f0000")"},
      // A validly encoded U+FFFD is printable and stays.
      {"\uFFFD", "\"\uFFFD\""},
      // Each byte outside valid UTF-8 is shown alone: a stray continuation,
      // a truncated sequence, an overlong form, a surrogate, beyond U+10FFFF.
      {"a\x80z", R"("a\x80z")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xff\xfe", R"("\xff\xfe")"},
  };
  for (const auto& tc : cases) EXPECT_EQ(quote(tc.input), tc.expected) << tc.expected;
}

TEST(QuoteRune, SingleQuotedWithApostropheEscaped) {
  struct Case {
    char32_t rune;
    std::string expected;
  };
  const Case cases[] = {
      {U'a', "'a'"},        {U'\'', R"('\'')"},     {U'"', "'\"'"},
      {U'\\', R"('\\')"},   {U'\n', R"('\n')"},     {U'\0', R"('\x00')"},
      {0xEF, "'\u00ef'"},   {0xA0, R"('\u00a0')"},  {0x10FFFF, R"('\U0010ffff')"},
      {0xD800, "'\uFFFD'"}, {0x110000, "'\uFFFD'"},
  };
  for (const auto& tc : cases) EXPECT_EQ(quoteRune(tc.rune), tc.expected) << tc.expected;
}

TEST(OneLine, TurnsEveryControlIntoASpaceAndKeepsTheRest) {
  EXPECT_EQ(oneLine("Login failed.\r\nTry\tagain\x7f\x01 caf\xc3\xa9"), "Login failed.  Try again   caf\xc3\xa9");
  EXPECT_EQ(oneLine(""), "");
}

TEST(Capitalized, RaisesOnlyAnAsciiFirstLetter) {
  EXPECT_EQ(capitalized("the page moved"), "The page moved");
  EXPECT_EQ(capitalized("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(capitalized("\"quoted\""), "\"quoted\"");
  EXPECT_EQ(capitalized(""), "");
}

}  // namespace
}  // namespace portal
