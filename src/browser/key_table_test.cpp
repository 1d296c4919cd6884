/*
 * Checks the keyboard table as a whole by counting its groups, then compares chosen rows field by
 * field and confirms that certain code points have none. The counts guard against lost rows, the
 * chosen rows against wrong values.
 */
#include "browser/key_table.h"

#include <string>

#include <gtest/gtest.h>

namespace portal {
namespace {

// The size is 95 ASCII characters, 6 control and extra keys and 128 named keys. Two entries with
// the same code point would leave one row, so the total also reveals duplicates.
TEST(KeyTable, HasTheUsKeyboardRows) {
  const auto& table = keyTable();
  EXPECT_EQ(table.size(), 229u);

  int ascii = 0, shifted = 0, named = 0;
  for (const auto& [codePoint, row] : table) {
    if (codePoint >= 0x20 && codePoint <= 0x7E) {
      ++ascii;
      const std::string character(1, static_cast<char>(codePoint));
      EXPECT_EQ(row.key, character);
      EXPECT_EQ(row.text, character);
      EXPECT_TRUE(row.printable) << codePoint;
      EXPECT_EQ(row.nativeVirtualKeyCode, row.windowsVirtualKeyCode) << codePoint;
    }
    // Counted outside the ASCII branch, so a shifted row elsewhere would upset the total of 47
    // checked below.
    if (row.shifted) ++shifted;
    // The lowest named key is at U+0102; the control keys and the yen sign at U+00A5 lie below it
    // and go uncounted here.
    if (codePoint >= 0x0102) {
      ++named;
      EXPECT_TRUE(row.text.empty() && row.unmodifiedText.empty() && !row.printable && !row.shifted) << codePoint;
    }
  }
  EXPECT_EQ(ascii, 95);
  EXPECT_EQ(shifted, 26 + 10 + 11);  // capitals, digit row, other shifted symbols
  EXPECT_EQ(named, 128);
}

TEST(KeyTable, SpotRows) {
  // Fields are filled by position, native code before Windows code. Most rows here have equal
  // codes, so brightnessDown and settings are the ones that would expose a swap.
  const KeyDefinition a{"KeyA", "a", "a", "a", 65, 65, false, true};
  const KeyDefinition capitalZ{"KeyZ", "Z", "Z", "z", 90, 90, true, true};
  const KeyDefinition closeParen{"Digit0", ")", ")", "0", 48, 48, true, true};
  const KeyDefinition space{"Space", " ", " ", " ", 32, 32, false, true};
  const KeyDefinition quotation{"Quote", "\"", "\"", "'", 222, 222, true, true};
  const KeyDefinition tilde{"Backquote", "~", "~", "`", 192, 192, true, true};
  const KeyDefinition pipe{"Backslash", "|", "|", "\\", 220, 220, true, true};
  const KeyDefinition enter{"Enter", "Enter", "\r", "\r", 13, 13, false, true};
  const KeyDefinition del{"Delete", "Delete", "", "", 46, 46, false, false};
  const KeyDefinition yen{"IntlYen", "\u00A5", "\u00A5", "\u00A5", 220, 220, false, true};
  const KeyDefinition control{"ControlLeft", "Control", "", "", 162, 162, false, false};
  const KeyDefinition brightnessDown{"BrightnessDown", "BrightnessDown", "", "", 216, 0, false, false};
  const KeyDefinition settings{"LaunchControlPanel", "Settings", "", "", 154, 0, false, false};
  const KeyDefinition f24{"F24", "F24", "", "", 135, 135, false, false};
  const KeyDefinition appSwitch{"SelectTask", "AppSwitch", "", "", 0, 0, false, false};
  // The cases refer to the locals above without copying them, which holds because both live until
  // the test ends.
  const struct {
    std::int32_t codePoint;
    const KeyDefinition& expected;
  } cases[] = {
      {'a', a},           {'Z', capitalZ}, {')', closeParen},   {' ', space},
      {'"', quotation},   {'~', tilde},    {'|', pipe},         {0x0D, enter},
      {0x7F, del},        {0xA5, yen},     {0x0105, control},   {0x0601, brightnessDown},
      {0x0D43, settings}, {0x0818, f24},   {0x1001, appSwitch},
  };
  const auto& table = keyTable();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.codePoint);
    const auto row = table.find(tc.codePoint);
    // Stops the test before a missing row's end iterator is dereferenced.
    ASSERT_NE(row, table.end());
    const KeyDefinition& got = row->second;
    // Comparing field by field makes a failure name the field that differs.
    EXPECT_EQ(got.code, tc.expected.code);
    EXPECT_EQ(got.key, tc.expected.key);
    EXPECT_EQ(got.text, tc.expected.text);
    EXPECT_EQ(got.unmodifiedText, tc.expected.unmodifiedText);
    EXPECT_EQ(got.nativeVirtualKeyCode, tc.expected.nativeVirtualKeyCode);
    EXPECT_EQ(got.windowsVirtualKeyCode, tc.expected.windowsVirtualKeyCode);
    EXPECT_EQ(got.shifted, tc.expected.shifted);
    EXPECT_EQ(got.printable, tc.expected.printable);
  }
  // Line feed is turned into Enter by the caller; gaps among the named keys
  // stay ordinary characters.
  for (std::int32_t absent : {0x0A, 0x00, 0x80, 0xE9, 0x0103, 0x010B, 0x0300, 0x1000}) {
    // U+0103, U+010B and U+0300 sit beside named keys, so an entry shifted by one could land on
    // them.
    EXPECT_EQ(table.count(absent), 0u) << absent;
  }
}

}  // namespace
}  // namespace portal
