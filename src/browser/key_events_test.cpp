/*
 * Checks the path from a character to its key events and on to the JSON text, and the splitting of
 * UTF-8 bytes into code points. Small builders spell out the expected event lists, so a row in a
 * case table needs only the values that differ. The expectations run against the real keyboard
 * table, so a changed row there can fail the tests here.
 */
#include "browser/key_events.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/json.h"

namespace portal {
namespace {

// The arguments follow the member order of KeyEvent, which the braces below fill by position. Four
// neighbouring members are strings, so reordering them in the struct would still compile and put
// values in the wrong fields.
KeyEvent event(const char* type, std::int64_t modifiers, std::string text, std::string unmodifiedText, std::string code,
               std::string key, std::int64_t windowsCode, std::int64_t nativeCode) {
  return KeyEvent{type,           modifiers,   std::move(text), std::move(unmodifiedText), std::move(code),
                  std::move(key), windowsCode, nativeCode};
}

// keyDown, keyUp and (for typed text) the char event of a key in the table.
std::vector<KeyEvent> tableKey(std::int64_t modifiers, const std::string& code, const std::string& key,
                               std::int64_t windowsCode, std::int64_t nativeCode, const std::string& text = "",
                               const std::string& unmodifiedText = "", std::int64_t charCode = 0) {
  // The Windows code comes before the native one here, while a KeyDefinition holds them the other
  // way round. `charCode` fills both codes of the char event: '!' has 49 on keyDown and keyUp, the
  // code of the 1 key, but 33 on char.
  const KeyEvent down = event("keyDown", modifiers, "", "", code, key, windowsCode, nativeCode);
  const KeyEvent up = event("keyUp", modifiers, "", "", code, key, windowsCode, nativeCode);
  if (text.empty()) return {down, up};
  return {down, event("char", modifiers, text, unmodifiedText, code, key, charCode, charCode), up};
}

// The events of a character without a row; `text` is empty when it types nothing.
std::vector<KeyEvent> unidentified(const std::string& text = "") {
  // Without a row there is no Shift state to tell two texts apart, so the char event has the same
  // text in both fields, and the codes stay 0.
  const KeyEvent down = event("keyDown", 0, "", "", "", "Unidentified", 0, 0);
  const KeyEvent up = event("keyUp", 0, "", "", "", "Unidentified", 0, 0);
  if (text.empty()) return {down, up};
  return {down, event("char", 0, text, text, "", "Unidentified", 0, 0), up};
}

// Comparing these strings instead of the structs makes a failure print the whole event. A field
// added to KeyEvent has to be added here too, or the character cases will not compare it.
std::string describe(const KeyEvent& e) {
  return e.type + " m=" + std::to_string(e.modifiers) + " text=" + e.text + " unmod=" + e.unmodifiedText +
         " code=" + e.code + " key=" + e.key + " win=" + std::to_string(e.windowsVirtualKeyCode) +
         " native=" + std::to_string(e.nativeVirtualKeyCode);
}

// The cases cover characters with a row that types text, rows that type nothing, and characters
// without a row, printable or not. U+0105 and U+0301 are real characters whose code points the
// table gives to named keys, so they press those keys and type no text.
TEST(KeyEventsFor, Characters) {
  const struct {
    char32_t c;
    const char* what;
    std::vector<KeyEvent> expected;
  } cases[] = {
      {U'a', "small letter", tableKey(0, "KeyA", "a", 65, 65, "a", "a", 97)},
      {U'A', "capital letter: Shift only in modifiers", tableKey(8, "KeyA", "A", 65, 65, "A", "a", 65)},
      {U'!', "shifted digit", tableKey(8, "Digit1", "!", 49, 49, "!", "1", 33)},
      {U' ', "space", tableKey(0, "Space", " ", 32, 32, " ", " ", 32)},
      {U'\n', "line feed types Enter", tableKey(0, "Enter", "Enter", 13, 13, "\r", "\r", 13)},
      {U'\r', "carriage return", tableKey(0, "Enter", "Enter", 13, 13, "\r", "\r", 13)},
      {U'\t', "tab", tableKey(0, "Tab", "Tab", 9, 9)},
      {U'\b', "backspace", tableKey(0, "Backspace", "Backspace", 8, 8)},
      {0x1B, "escape", tableKey(0, "Escape", "Escape", 27, 27)},
      {0x7F, "delete", tableKey(0, "Delete", "Delete", 46, 46)},
      {0xA5, "yen", tableKey(0, "IntlYen", "\u00A5", 220, 220, "\u00A5", "\u00A5", 165)},
      {0x0105, "a with ogonek presses Control", tableKey(0, "ControlLeft", "Control", 162, 162)},
      {0x0301, "combining acute presses ArrowDown", tableKey(0, "ArrowDown", "ArrowDown", 40, 40)},
      {0x0601, "native and Windows codes differ", tableKey(0, "BrightnessDown", "BrightnessDown", 0, 216)},
      {0xE9, "e acute has no row", unidentified("\u00E9")},
      {0x1F600, "astral symbol", unidentified("\U0001F600")},
      {0xFFFD, "replacement character", unidentified("\uFFFD")},
      {0xA0, "no-break space types nothing", unidentified()},
      {0x3000, "ideographic space", unidentified()},
      {0x200B, "format character", unidentified()},
      {0xE000, "private use", unidentified()},
      {0x0378, "unassigned", unidentified()},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    const auto got = keyEventsFor(tc.c);
    // A wrong count ends the test here, before the loop below could index past the shorter list.
    ASSERT_EQ(got.size(), tc.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(describe(got[i]), describe(tc.expected[i]));
  }
}

// The index picks the event: [1] is the char event of 'A', which has three events, but the keyUp
// of U+0601, which has two.
TEST(KeyEventParams, MembersInProtocolOrderWithEmptyOnesLeftOut) {
  const auto capitalA = keyEventsFor(U'A');
  EXPECT_EQ(toJson(keyEventParams(capitalA[1])),
            R"({"type":"char","modifiers":8,"text":"A","unmodifiedText":"a","code":"KeyA","key":"A",)"
            R"("windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,"autoRepeat":false,"isKeypad":false,)"
            R"("isSystemKey":false})");
  // The codes are 0 and `code` is empty for a character without a row, so those members vanish,
  // while `modifiers` is written even at 0.
  EXPECT_EQ(toJson(keyEventParams(keyEventsFor(0xE9)[0])),
            R"({"type":"keyDown","modifiers":0,"key":"Unidentified","autoRepeat":false,"isKeypad":false,)"
            R"("isSystemKey":false})");
  // Only the Windows code of this key is 0, which shows that the two codes are left out
  // independently.
  EXPECT_EQ(toJson(keyEventParams(keyEventsFor(0x0601)[1])),
            R"({"type":"keyUp","modifiers":0,"code":"BrightnessDown","key":"BrightnessDown",)"
            R"("nativeVirtualKeyCode":216,"autoRepeat":false,"isKeypad":false,"isSystemKey":false})");
}

TEST(MouseEventParams, FullPrecisionCoordinatesAndFixedMembers) {
  EXPECT_EQ(toJson(mouseEventParams(MouseEvent{"mousePressed", 1.5, 0.5, "left", 1})),
            R"({"type":"mousePressed","x":1.5,"y":0.5,"modifiers":0,"button":"left","clickCount":1,)"
            R"("deltaX":0,"deltaY":0})");
  // The sum 0.1 + 0.2 is not the double nearest to 0.3, so its shortest exact form needs 17
  // digits. The empty button and the count of 0 drop out.
  EXPECT_EQ(toJson(mouseEventParams(MouseEvent{"mouseReleased", 0.1 + 0.2, 10, "", 0})),
            R"({"type":"mouseReleased","x":0.30000000000000004,"y":10,"modifiers":0,"deltaX":0,"deltaY":0})");
}

// A bad lead byte uses up one byte, and decoding resumes at the next: C3 C3 A9 gives one
// replacement and then U+00E9. The NUL case passes its length, because a string built from the
// bare literal would end at the NUL.
TEST(CodePointsOf, OneReplacementPerBadByte) {
  constexpr char32_t R = 0xFFFD;
  const struct {
    std::string bytes;
    const char* what;
    std::vector<char32_t> expected;
  } cases[] = {
      {"", "empty", {}},
      {std::string("a\0b", 3), "NUL is a character", {U'a', 0, U'b'}},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "one to four bytes", {U'a', 0xE9, 0x20AC, 0x1F600}},
      {"\xEF\xBF\xBD", "encoded U+FFFD", {R}},
      {"\xF4\x8F\xBF\xBF", "highest code point", {0x10FFFF}},
      {"\x80z", "stray continuation", {R, U'z'}},
      {"\xE2\x82", "cut short at the end", {R, R}},
      {"\xE2\x82z", "cut short before ASCII", {R, R, U'z'}},
      {"\xC3\xC3\xA9", "lead byte before a full sequence", {R, 0xE9}},
      {"\xC0\xAF", "overlong two bytes", {R, R}},
      {"\xE0\x80\xAF", "overlong three bytes", {R, R, R}},
      {"\xF0\x80\x80\xAF", "overlong four bytes", {R, R, R, R}},
      {"\xED\xA0\x80", "surrogate", {R, R, R}},
      {"\xF4\x90\x80\x80", "above U+10FFFF", {R, R, R, R}},
      {"\xF8\x88\x80\x80\x80", "five-byte form", {R, R, R, R, R}},
      {"\xFF", "FF", {R}},
  };
  // A failed case does not stop the loop, so one run reports all the bad inputs by name.
  for (const auto& tc : cases) EXPECT_EQ(codePointsOf(tc.bytes), tc.expected) << tc.what;
}

}  // namespace
}  // namespace portal
