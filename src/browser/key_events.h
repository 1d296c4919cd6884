#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

namespace portal {

// The parameters of one Input.dispatchKeyEvent command that this program
// sets. The protocol's other members are either constant here (autoRepeat,
// isKeypad, isSystemKey: false) or never sent (timestamp, keyIdentifier,
// location, commands), so keyEventParams supplies or leaves them out.
struct KeyEvent {
  std::string type;  // "keyDown", "char" or "keyUp"
  std::int64_t modifiers = 0;
  std::string text;
  std::string unmodifiedText;
  std::string code;
  std::string key;
  std::int64_t windowsVirtualKeyCode = 0;
  std::int64_t nativeVirtualKeyCode = 0;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The parameters of one Input.dispatchMouseEvent command that this program
// sets; an empty button or a clickCount of 0 is left out.
struct MouseEvent {
  std::string type;  // "mousePressed" or "mouseReleased"
  double x = 0;
  double y = 0;
  std::string button;
  std::int64_t clickCount = 0;
};

// The protocol's Shift bit in `modifiers`.
inline constexpr std::int64_t kShiftModifier = 8;

// The key events that type one character on the US keyboard: keyDown, keyUp
// and, for a character that types text, a char event between them. A line
// feed types as a carriage return. Any thread.
std::vector<KeyEvent> keyEventsFor(char32_t codePoint);

// The code points of `bytes` read as UTF-8, one U+FFFD for every byte that
// does not begin a valid sequence. Any thread.
std::vector<char32_t> codePointsOf(std::string_view bytes);

// The command parameters, members in the order and with the omissions that
// the browser's own clients use. Any thread.
boost::json::object keyEventParams(const KeyEvent& event);
boost::json::object mouseEventParams(const MouseEvent& event);

}  // namespace portal
