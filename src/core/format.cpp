#include "core/format.h"

#include "core/unicode_category.h"
#include "core/utf8.h"

namespace portal {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHexDigits[(value >> shift) & 0xF]);
}

// Appends `rune` (a valid code point) as it appears inside a literal whose
// delimiter is `quoteChar`.
void appendEscapedRune(std::string& out, char32_t rune, char quoteChar) {
  if (rune == static_cast<char32_t>(quoteChar) || rune == U'\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(rune));
    return;
  }
  if (isPrintable(rune)) {
    appendUtf8(out, rune);
    return;
  }
  switch (rune) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    default: break;
  }
  if (rune < 0x20 || rune == 0x7F) {
    out += "\\x";
    appendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    appendHex(out, rune, 4);
  } else {
    out += "\\U";
    appendHex(out, rune, 8);
  }
}

}  // namespace

std::string quote(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  while (!utf8.empty()) {
    const DecodedRune decoded = decodeRune(utf8);
    if (isDecodingError(decoded)) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(utf8.front()), 2);
    } else {
      appendEscapedRune(out, decoded.rune, '"');
    }
    utf8.remove_prefix(decoded.width);
  }
  out.push_back('"');
  return out;
}

std::string quoteRune(char32_t rune) {
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kReplacementCharacter;
  std::string out = "'";
  appendEscapedRune(out, rune, '\'');
  out.push_back('\'');
  return out;
}

std::string oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}

std::string capitalized(std::string text) {
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 32);
  return text;
}

}  // namespace portal
