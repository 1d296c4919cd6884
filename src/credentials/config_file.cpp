#include "credentials/config_file.h"

#include <string_view>

#include "core/utf8.h"

namespace portal {

namespace {

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHexDigits[(c >> 4) & 0xF];
          out += kHexDigits[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

Result<std::string> encodeConfig(const Config& config) {
  if (!isValidUtf8(config.Username)) return Error::make("the user name is not valid UTF-8 text");
  if (!isValidUtf8(config.Password)) return Error::make("the password is not valid UTF-8 text");
  std::string text = "{\"username\": ";
  appendJsonString(text, config.Username);
  text += ", \"password\": ";
  appendJsonString(text, config.Password);
  text += "}\n";
  return text;
}

}  // namespace portal
