#include "credentials/json_reader.h"

#include "core/utf8.h"
#include "credentials/json_syntax.h"

namespace portal {

namespace {

bool isHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view jsonKindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::null: return "null";
    case JsonKind::boolean: return "bool";
    case JsonKind::number: return "number";
    case JsonKind::string: return "string";
    case JsonKind::array: return "array";
    case JsonKind::object: return "object";
  }
  return "value";
}

JsonKind ConfigJsonReader::peek() {
  skipSpace();
  switch (current()) {
    case '{': return JsonKind::object;
    case '[': return JsonKind::array;
    case '"': return JsonKind::string;
    case 't':
    case 'f': return JsonKind::boolean;
    case 'n': return JsonKind::null;
    default: return JsonKind::number;
  }
}

void ConfigJsonReader::enterObject() {
  skipSpace();
  if (current() == '{') ++pos_;
}

bool ConfigJsonReader::nextMember(std::string& key) {
  skipSpace();
  if (current() == ',') {
    ++pos_;
    skipSpace();
  }
  if (current() != '"') {
    if (current() == '}') ++pos_;
    return false;
  }
  key = readString();
  skipSpace();
  if (current() == ':') ++pos_;
  return true;
}

std::string ConfigJsonReader::readString() {
  skipSpace();
  std::string out;
  if (current() != '"') return out;
  ++pos_;
  while (pos_ < text_.size()) {
    const unsigned char c = current();
    if (c == '"') {
      ++pos_;
      break;
    }
    if (c == '\\') {
      decodeEscape(out);
      continue;
    }
    // A bad byte decodes as U+FFFD of width 1, so each one is replaced alone.
    const DecodedRune decoded = decodeRune(text_.substr(pos_));
    appendUtf8(out, decoded.rune);
    pos_ += decoded.width;
  }
  return out;
}

void ConfigJsonReader::decodeEscape(std::string& out) {
  const unsigned char kind = pos_ + 1 < text_.size() ? static_cast<unsigned char>(text_[pos_ + 1]) : 0;
  pos_ += 2;
  switch (kind) {
    case 'b': out.push_back('\b'); return;
    case 'f': out.push_back('\f'); return;
    case 'n': out.push_back('\n'); return;
    case 'r': out.push_back('\r'); return;
    case 't': out.push_back('\t'); return;
    case 'u': break;
    default: out.push_back(static_cast<char>(kind)); return;  // '"', '\\' and '/' stand for themselves
  }
  const long unit = hexQuad(pos_);
  if (unit < 0) return;
  pos_ += 4;
  if (isHighSurrogate(unit) && current() == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == 'u') {
    const long next = hexQuad(pos_ + 2);
    if (isLowSurrogate(next)) {
      pos_ += 6;
      appendUtf8(out,
                 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(next) - 0xDC00));
      return;
    }
  }
  // A surrogate without its partner stands for nothing; appendUtf8 writes
  // U+FFFD for it. The escape after a lone high surrogate is read afresh.
  appendUtf8(out, static_cast<char32_t>(unit));
}

long ConfigJsonReader::hexQuad(std::size_t at) const {
  if (at + 4 > text_.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hexValue(static_cast<unsigned char>(text_[i]));
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void ConfigJsonReader::skipValue() {
  skipSpace();
  // Brackets inside strings are skipped with the strings, so counting the
  // others finds the value's end without recursion, however deep it nests.
  int depth = 0;
  do {
    const unsigned char c = current();
    if (c == '"') {
      skipString();
    } else if (c == '{' || c == '[') {
      ++depth;
      ++pos_;
    } else if (c == '}' || c == ']') {
      --depth;
      ++pos_;
    } else if (c == ',' || c == ':' || isJsonSpace(c)) {
      ++pos_;
    } else {
      // A number or literal runs to the next delimiter.
      while (pos_ < text_.size() && !isJsonSpace(current()) && current() != ',' && current() != '}' &&
             current() != ']') {
        ++pos_;
      }
    }
  } while (depth > 0 && pos_ < text_.size());
}

void ConfigJsonReader::skipString() {
  ++pos_;
  while (pos_ < text_.size()) {
    const unsigned char c = current();
    ++pos_;
    if (c == '\\') {
      ++pos_;
    } else if (c == '"') {
      return;
    }
  }
}

void ConfigJsonReader::skipSpace() {
  while (pos_ < text_.size() && isJsonSpace(current())) ++pos_;
}

}  // namespace portal
