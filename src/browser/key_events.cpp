/*
 * Turns a character into the events that type it, and events into the JSON parameters of browser
 * commands. codePointsOf splits text into the code points that keyEventsFor takes; keyEventsFor
 * copies the codes of the character's row in the keyboard table, or falls back to an
 * "Unidentified" key without codes. The functions share no state beyond that read-only table.
 */
#include "browser/key_events.h"

#include "browser/key_table.h"
#include "core/unicode_category.h"
#include "core/utf8.h"

namespace portal {

namespace {

KeyEvent withType(KeyEvent event, const char* type) {
  event.type = type;
  return event;
}

}  // namespace

std::vector<KeyEvent> keyEventsFor(char32_t codePoint) {
  // The table has a row for carriage return and none for line feed, so this must come before the
  // lookup for U+000A to press Enter.
  if (codePoint == U'\n') codePoint = U'\r';

  const auto& table = keyTable();
  // Values above INT32_MAX can have no row; do not let the cast wrap them
  // onto one.
  const auto row = codePoint <= 0x7FFFFFFF ? table.find(static_cast<std::int32_t>(codePoint)) : table.end();
  if (row != table.end()) {
    const KeyDefinition& d = row->second;
    KeyEvent down;
    down.type = "keyDown";
    down.modifiers = d.shifted ? kShiftModifier : 0;
    down.code = d.code;
    down.key = d.key;
    down.windowsVirtualKeyCode = d.windowsVirtualKeyCode;
    down.nativeVirtualKeyCode = d.nativeVirtualKeyCode;
    if (!d.printable) return {down, withType(down, "keyUp")};

    // Text goes on the copy alone, so keyDown and keyUp stay without it. For 'a' the three events
    // carry the codes 65, 97 and 65.
    KeyEvent typed = withType(down, "char");
    typed.text = d.text;
    typed.unmodifiedText = d.unmodifiedText;
    // Like a keyboard's character message, the char event carries the
    // character itself where keyDown and keyUp carry the key's codes.
    typed.windowsVirtualKeyCode = codePoint;
    typed.nativeVirtualKeyCode = codePoint;
    return {down, typed, withType(down, "keyUp")};
  }

  KeyEvent down;
  down.type = "keyDown";
  down.key = "Unidentified";
  // U+00A0 has no row and is not printable, so it gives two events and types nothing.
  if (!isPrintable(codePoint)) return {down, withType(down, "keyUp")};

  KeyEvent typed = withType(down, "char");
  appendUtf8(typed.text, codePoint);
  typed.unmodifiedText = typed.text;
  return {down, typed, withType(down, "keyUp")};
}

std::vector<char32_t> codePointsOf(std::string_view bytes) {
  std::vector<char32_t> codePoints;
  // A code point takes at least one byte, so the byte count is an upper bound.
  codePoints.reserve(bytes.size());
  while (!bytes.empty()) {
    const DecodedRune decoded = decodeRune(bytes);
    codePoints.push_back(decoded.rune);
    bytes.remove_prefix(decoded.width);
  }
  return codePoints;
}

boost::json::object keyEventParams(const KeyEvent& event) {
  boost::json::object params;
  // The object keeps insertion order, so the order of these assignments is the order on the wire.
  params["type"] = event.type;
  params["modifiers"] = event.modifiers;
  if (!event.text.empty()) params["text"] = event.text;
  if (!event.unmodifiedText.empty()) params["unmodifiedText"] = event.unmodifiedText;
  if (!event.code.empty()) params["code"] = event.code;
  if (!event.key.empty()) params["key"] = event.key;
  // A code of 0 is left out: U+0601 sends native code 216 and no Windows code.
  if (event.windowsVirtualKeyCode != 0) params["windowsVirtualKeyCode"] = event.windowsVirtualKeyCode;
  if (event.nativeVirtualKeyCode != 0) params["nativeVirtualKeyCode"] = event.nativeVirtualKeyCode;
  params["autoRepeat"] = false;
  params["isKeypad"] = false;
  params["isSystemKey"] = false;
  return params;
}

boost::json::object mouseEventParams(const MouseEvent& event) {
  boost::json::object params;
  params["type"] = event.type;
  params["x"] = event.x;
  params["y"] = event.y;
  params["modifiers"] = 0;
  if (!event.button.empty()) params["button"] = event.button;
  if (event.clickCount != 0) params["clickCount"] = event.clickCount;
  params["deltaX"] = 0.0;
  params["deltaY"] = 0.0;
  return params;
}

}  // namespace portal
