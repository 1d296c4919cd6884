// config.json's decoder over arbitrary bytes. Besides crashes and hangs it
// catches: an error text outside the forms a user can be shown, a syntax
// verdict that Boost.JSON's parser does not share, a decoded record that
// differs from the one Boost.JSON's reading of the same text gives, and
// decoded texts that do not survive being written out as JSON and read again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/basic_parser_impl.hpp>

#include "core/format.h"
#include "core/utf8.h"
#include "credentials/config.h"
#include "credentials/json_syntax.h"
#include "fuzz_checks.h"
#include "testsupport/json_syntax_reference.h"

namespace portal {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isSyntaxPlace(std::string_view place) {
  static constexpr std::string_view kPlaces[] = {
      "looking for beginning of value",
      "looking for beginning of object key string",
      "after object key",
      "after object key:value pair",
      "after array element",
      "in string literal",
      "in string escape code",
      "in \\u hexadecimal character escape",
      "in numeric literal",
      "after decimal point in numeric literal",
      "in exponent of numeric literal",
      "after top-level value",
      "exceeded max depth",
  };
  for (std::string_view known : kPlaces) {
    if (place == known) return true;
  }
  for (std::string_view literal : {"true", "false", "null"}) {
    for (std::size_t i = 1; i < literal.size(); ++i) {
      if (place == "in literal " + std::string(literal) + " (expecting '" + literal[i] + "')") return true;
    }
  }
  return false;
}

// "invalid character " with one of the input's bytes shown as quoteRune
// shows a byte, then a documented place.
bool isSyntaxError(std::string_view text, std::string_view input) {
  const std::string_view lead = "invalid character ";
  if (!startsWith(text, lead)) return false;
  text.remove_prefix(lead.size());
  for (int byte = 0; byte < 256; ++byte) {
    const std::string shown = quoteRune(static_cast<char32_t>(byte)) + " ";
    if (startsWith(text, shown) && input.find(static_cast<char>(byte)) != std::string_view::npos &&
        isSyntaxPlace(text.substr(shown.size()))) {
      return true;
    }
  }
  return false;
}

bool isTypeError(std::string_view text) {
  for (std::string_view kind : {"string", "number", "bool", "array", "object"}) {
    const std::string lead = "cannot decode " + std::string(kind) + " into Config";
    if (kind != "object" && text == lead) return true;
    if (kind != "string" && (text == lead + ".username of type string" || text == lead + ".password of type string")) {
      return true;
    }
  }
  return false;
}

// A JSON string literal for `text`; with `asciiOnly` every other character
// is written as \u escapes, surrogate pairs above U+FFFF.
std::string jsonString(std::string_view text, bool asciiOnly) {
  std::string out = "\"";
  auto escape = [&out](char32_t unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(unit));
    out += buf;
  };
  while (!text.empty()) {
    const DecodedRune decoded = decodeRune(text);
    const char32_t rune = decoded.rune;
    if (rune == U'"' || rune == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(rune));
    } else if (rune >= 0x20 && (rune < 0x80 || !asciiOnly)) {
      out.append(text.substr(0, decoded.width));
    } else if (rune < 0x10000) {
      escape(rune);
    } else {
      escape(0xD800 + ((rune - 0x10000) >> 10));
      escape(0xDC00 + ((rune - 0x10000) & 0x3FF));
    }
    text.remove_prefix(decoded.width);
  }
  return out + "\"";
}

// Builds the record that the decoding rules give from Boost.JSON's events
// for the same text: the top-level kind, then each top-level member in file
// order, its key matched to a field under simple case folding.
class ExpectedConfig {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::optional<Config> config = Config{};
  std::string error;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return open("object"); }
  bool on_object_end(std::size_t, boost::system::error_code&) { return close(); }
  bool on_array_begin(boost::system::error_code&) { return open("array"); }
  bool on_array_end(std::size_t, boost::system::error_code&) { return close(); }
  bool on_key_part(boost::json::string_view part, std::size_t, boost::system::error_code&) {
    if (depth_ == 1) key_.append(part.data(), part.size());
    return true;
  }
  bool on_key(boost::json::string_view part, std::size_t, boost::system::error_code&) {
    if (depth_ == 1) {
      key_.append(part.data(), part.size());
      field_ = fieldFor(key_);
      key_.clear();
    }
    return true;
  }
  bool on_string_part(boost::json::string_view part, std::size_t, boost::system::error_code&) {
    if (depth_ == 1) text_.append(part.data(), part.size());
    return true;
  }
  bool on_string(boost::json::string_view part, std::size_t, boost::system::error_code&) {
    if (depth_ == 1) text_.append(part.data(), part.size());
    value("string");
    text_.clear();
    return true;
  }
  bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, boost::json::string_view, boost::system::error_code&) { return value("number"); }
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::system::error_code&) { return value("number"); }
  bool on_double(double, boost::json::string_view, boost::system::error_code&) { return value("number"); }
  bool on_bool(bool, boost::system::error_code&) { return value("bool"); }
  bool on_null(boost::system::error_code&) { return value("null"); }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

 private:
  static std::string* fieldIn(Config& config, std::string_view name) {
    return name == "username" ? &config.Username : &config.Password;
  }

  // The field whose name the key spells, exactly first, else with A-Z and
  // the long s folded; the Kelvin sign folds to a k neither name has.
  static std::string_view fieldFor(const std::string& key) {
    if (key == "username" || key == "password") return key == "username" ? "username" : "password";
    std::string folded;
    for (std::size_t i = 0; i < key.size(); ++i) {
      const char c = key[i];
      if (c >= 'A' && c <= 'Z') {
        folded.push_back(static_cast<char>(c - 'A' + 'a'));
      } else if (key.compare(i, 2, "\xC5\xBF") == 0) {
        folded.push_back('s');
        ++i;
      } else {
        folded.push_back(c);
      }
    }
    if (folded == "username") return "username";
    if (folded == "password") return "password";
    return {};
  }

  bool open(std::string_view kind) {
    value(kind);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  // A value begins at the current depth.
  bool value(std::string_view kind) {
    if (depth_ == 0) {
      if (kind != "object" && kind != "null") {
        config.reset();
        error = "cannot decode " + std::string(kind) + " into Config";
      }
      return true;
    }
    if (depth_ != 1 || field_.empty() || !config) return true;
    if (kind == "string") {
      *fieldIn(*config, field_) = text_;
    } else if (kind != "null" && error.empty()) {
      error = "cannot decode " + std::string(kind) + " into Config." + std::string(field_) + " of type string";
    }
    field_ = {};
    return true;
  }

  int depth_ = 0;
  std::string key_;
  std::string text_;
  std::string_view field_;
};

// What Boost.JSON reads from `input` under the decoding rules, or nothing
// when it does not accept the text as it stands (bytes that are not UTF-8
// and lone surrogates, which the decoder replaces, are left to the other
// checks).
std::optional<Result<Config>> expectedFromReference(std::string_view input) {
  boost::json::parse_options options;
  options.max_depth = kMaxJsonNesting;
  boost::json::basic_parser<ExpectedConfig> parser(options);
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(false, input.data(), input.size(), ec);
  if (ec || used != input.size()) return std::nullopt;
  ExpectedConfig& expected = parser.handler();
  if (!expected.error.empty()) return Result<Config>(Error::make(expected.error));
  return Result<Config>(*expected.config);
}

std::string describe(const Result<Config>& result) {
  if (!result.ok()) return "error " + quote(result.error().text());
  return "Config{" + quote(result.value().Username) + ", " + quote(result.value().Password) + "}";
}

bool sameOutcome(const Result<Config>& a, const Result<Config>& b) {
  if (a.ok() != b.ok()) return false;
  if (!a.ok()) return a.error().text() == b.error().text();
  return a.value().Username == b.value().Username && a.value().Password == b.value().Password;
}

void checkInput(std::string_view input) {
  const Result<Config> decoded = decodeConfig(input);

  const std::string disagreement = syntaxVerdictDisagreement(input);
  if (!disagreement.empty()) fail(input, "syntax verdicts differ: " + disagreement);

  const Error syntax = checkJsonSyntax(input);
  if (!decoded.ok()) {
    const std::string& text = decoded.error().text();
    if (syntax) {
      if (text != syntax.text()) fail(input, "decoding and syntax check disagree: " + quote(text));
      if (text != "unexpected end of JSON input" && !isSyntaxError(text, input)) {
        fail(input, "undocumented syntax error " + quote(text));
      }
    } else if (!isTypeError(text)) {
      fail(input, "undocumented error " + quote(text));
    }
  } else if (syntax) {
    fail(input, "decoded despite " + quote(syntax.text()));
  }

  if (auto expected = expectedFromReference(input)) {
    if (!sameOutcome(decoded, *expected)) {
      fail(input, "decoded " + describe(decoded) + " where Boost.JSON's reading gives " + describe(*expected));
    }
  }

  if (!decoded.ok()) return;
  const Config& config = decoded.value();
  if (!isValidUtf8(config.Username) || !isValidUtf8(config.Password)) fail(input, "decoded text is not UTF-8");
  for (bool asciiOnly : {false, true}) {
    const std::string again = "{\"username\":" + jsonString(config.Username, asciiOnly) +
                              ",\"password\":" + jsonString(config.Password, asciiOnly) + "}";
    const Result<Config> reread = decodeConfig(again);
    if (!sameOutcome(decoded, reread)) {
      fail(input, "written out as " + quote(again) + " it reads back as " + describe(reread));
    }
  }
}

}  // namespace
}  // namespace portal

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  portal::checkInput(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
