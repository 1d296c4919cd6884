#pragma once

#include <cstddef>
#include <string_view>

#include "core/error.h"

namespace portal {

// Arrays and objects may nest this deep; one more level is a syntax error.
inline constexpr std::size_t kMaxJsonNesting = 10000;

// The four bytes JSON allows between tokens.
inline bool isJsonSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Checks that `bytes` hold exactly one JSON value, optionally surrounded by
// space, tab, carriage return and line feed, before anything is decoded.
// Returns success, "unexpected end of JSON input", or "invalid character "
// with the offending byte in single quotes and the place where it stood
// (e.g. "invalid character 'x' looking for beginning of value"). The byte
// is shown as the character whose code point equals its value. Any thread.
Error checkJsonSyntax(std::string_view bytes);

}  // namespace portal
