#pragma once

#include <string>
#include <string_view>

namespace portal {

// The text as a double-quoted literal, the "%q" of our message formats:
// '"' and '\' are escaped with a backslash; \a \b \f \n \r \t \v stand for
// their controls; other controls below U+0020 and U+007F become \x and two
// hex digits; printable characters stay as they are; any other character
// becomes \u and four hex digits, or \U and eight above U+FFFF; every byte
// that is not part of valid UTF-8 becomes \x and its two hex digits.
// Hex digits are lower case. Any thread.
std::string quote(std::string_view utf8);

// One character between single quotes, escaped as quote() does except that
// '\'' is escaped and '"' stands bare. A surrogate or a value above U+10FFFF
// is shown as U+FFFD. Any thread.
std::string quoteRune(char32_t rune);

// Text from outside (a portal's message, an error) made to stay on one
// line: every control below U+0020, and U+007F, becomes a space. Any
// thread.
std::string oneLine(std::string_view text);

// The text with its first letter upper case where it is an ASCII one, to
// begin a sentence with. Any thread.
std::string capitalized(std::string text);

}  // namespace portal
