#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace portal {

// The kinds of JSON value, as type errors name them.
enum class JsonKind { null, boolean, number, string, array, object };

// "null", "bool", "number", "string", "array" or "object".
std::string_view jsonKindName(JsonKind kind);

// Walks JSON text that checkJsonSyntax has accepted, one value at a time, so
// a decoder can take the values it wants and skip the rest. It does not
// check syntax again; on other text its results are meaningless but it
// never reads past the end. Single thread.
class ConfigJsonReader {
 public:
  explicit ConfigJsonReader(std::string_view validated) : text_(validated) {}

  // The kind of the value that begins next; consumes nothing but white space.
  JsonKind peek();
  // Consumes the '{' of the object that begins next.
  void enterObject();
  // Moves on to the next member of the innermost entered object: true with
  // its decoded key in `key`, the reader standing at the member's value;
  // false once the object's closing brace has been consumed.
  bool nextMember(std::string& key);
  // Consumes the string value that begins next and returns its text,
  // decoded as RFC 8259 says: escapes resolved, surrogate pairs combined,
  // and every unpaired surrogate and every byte that is not valid UTF-8
  // replaced by U+FFFD.
  std::string readString();
  // Consumes the value that begins next, whatever its kind and depth.
  void skipValue();

 private:
  unsigned char current() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : 0; }
  void skipSpace();
  void skipString();
  void decodeEscape(std::string& out);
  // The value of four hex digits at `at`, or -1 when they are not there.
  long hexQuad(std::size_t at) const;

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace portal
