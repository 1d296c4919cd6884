#include "platform/tray_icon_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/utf16.h"

namespace portal {
namespace {

struct FitCase {
  std::string text;
  std::size_t maxUnits;
  std::string expected;
};

TEST(TrayIconRules, FitUtf16CutsBetweenCharactersAndEndsWithAnEllipsis) {
  const std::string pile(120, 'x');
  // U+1F511, a key: two UTF-16 units.
  const std::string key = "\xF0\x9F\x94\x91";
  // "e" and a combining acute accent, U+0301.
  const std::string accented = "e\xCC\x81";
  const FitCase cases[] = {
      {"Signed in", 127, "Signed in"},
      {"", 127, ""},
      {std::string(127, 'a'), 127, std::string(127, 'a')},
      {std::string(128, 'a'), 127, std::string(126, 'a') + "\xE2\x80\xA6"},
      {"abcdef", 5, "abcd\xE2\x80\xA6"},
      // A pair that would end one unit past the room is left out whole.
      {"abc" + key + "def", 5, "abc\xE2\x80\xA6"},
      {"ab" + key + "def", 5, "ab" + key + "\xE2\x80\xA6"},
      // An accent stays with its letter: both go.
      {"abc" + accented + "xyz", 5, "abc\xE2\x80\xA6"},
      {"ab" + accented + "xyz", 5, "ab" + accented + "\xE2\x80\xA6"},
      // No space before the ellipsis.
      {"ab   cdefgh", 5, "ab\xE2\x80\xA6"},
      {pile + " and more words past the end", 127, pile + " and m\xE2\x80\xA6"},
      // Bytes that are not UTF-8 count as U+FFFD, one unit each.
      {"\xFF\xFF\xFF\xFF\xFF\xFF", 3, "\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x80\xA6"},
      {"abc", 0, ""},
      {"abc", 1, "\xE2\x80\xA6"},
  };
  for (const FitCase& c : cases) {
    const std::u16string fitted = fitUtf16(c.text, c.maxUnits);
    EXPECT_EQ(utf16ToUtf8(fitted), c.expected) << c.text << " in " << c.maxUnits;
    EXPECT_LE(fitted.size(), c.maxUnits) << c.text;
  }
}

}  // namespace
}  // namespace portal
