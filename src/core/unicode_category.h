#pragma once

namespace portal {

// The first letter of the Unicode 15.0 general category of `c`: 'L', 'M',
// 'N', 'P', 'S', 'Z' or 'C' (control, format, surrogate, private use and
// unassigned, including every value above U+10FFFF). Any thread.
char majorCategory(char32_t c);

// True for letters, marks, numbers, punctuation and symbols, and for U+0020
// itself; false for other spaces, separators and everything in C. Any thread.
bool isPrintable(char32_t c);

}  // namespace portal
