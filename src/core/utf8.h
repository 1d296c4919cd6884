#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace portal {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One step of a UTF-8 walk: the code point at the front of the bytes and how
// many bytes it took.
struct DecodedRune {
  char32_t rune;
  std::size_t width;
};

// Decodes the code point at the front of `bytes`. A sequence that is
// invalid, cut short, overlong, a surrogate or above U+10FFFF gives U+FFFD
// with width 1, so the walk resumes at the very next byte. Empty input gives
// U+FFFD with width 0. Any thread.
DecodedRune decodeRune(std::string_view bytes);

// True when `decoded` stands for a bad byte rather than an encoded U+FFFD.
inline bool isDecodingError(const DecodedRune& decoded) {
  return decoded.rune == kReplacementCharacter && decoded.width == 1;
}

// Whether `text` is UTF-8 throughout, with no byte that decodeRune takes
// for an error. Any thread.
bool isValidUtf8(std::string_view text);

// Appends the UTF-8 form of `rune`; surrogates and values above U+10FFFF
// are written as U+FFFD. Any thread.
void appendUtf8(std::string& out, char32_t rune);

}  // namespace portal
