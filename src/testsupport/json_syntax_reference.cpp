#include "testsupport/json_syntax_reference.h"

#include <boost/json/parse.hpp>

#include "credentials/json_syntax.h"

namespace portal {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when the four characters at `at` are hex digits of D800 to DFFF.
bool isSurrogateQuad(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return false;
  for (std::size_t i = at; i < at + 4; ++i) {
    if (!isHex(text[i])) return false;
  }
  // Of the hex digits, 8, 9 and the letters all sort at or after '8'.
  return (text[at] == 'd' || text[at] == 'D') && text[at + 1] >= '8';
}

std::string verdictText(const Error& error) { return error ? error.text() : "valid"; }

}  // namespace

std::string evenedOutForReference(std::string_view bytes) {
  // Both rewrites keep every byte's kind: hex digits stay hex digits and a
  // digit run keeps at least nine digits, so inside a string the text stays
  // as valid as it was (a \u escape needs four), and outside one a
  // backslash has failed already while a number stays a number.
  std::string out;
  out.reserve(bytes.size());
  std::size_t digitRun = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\\' && i + 1 < bytes.size() && bytes[i + 1] == 'u' && isSurrogateQuad(bytes, i + 2)) {
      out += "\\u0041";
      i += 5;
      digitRun = 0;
      continue;
    }
    digitRun = isDigit(c) ? digitRun + 1 : 0;
    if (digitRun <= 9) out.push_back(c);
  }
  return out;
}

std::string referenceSyntaxError(std::string_view bytes) {
  boost::json::parse_options options;
  options.max_depth = kMaxJsonNesting;
  options.allow_invalid_utf8 = true;
  const std::string evened = evenedOutForReference(bytes);
  boost::system::error_code ec;
  boost::json::parse(boost::json::string_view(evened.data(), evened.size()), ec, {}, options);
  return ec ? ec.message() : std::string();
}

std::string syntaxVerdictDisagreement(std::string_view bytes) {
  const Error ours = checkJsonSyntax(bytes);
  const std::string evened = evenedOutForReference(bytes);
  const Error oursEvened = checkJsonSyntax(evened);
  if (ours.ok() != oursEvened.ok()) {
    return "evening out changed checkJsonSyntax's verdict: " + verdictText(ours) + " vs " + verdictText(oursEvened);
  }
  const std::string reference = referenceSyntaxError(bytes);
  if (ours.ok() != reference.empty()) {
    return "checkJsonSyntax: " + verdictText(ours) + "; Boost.JSON: " + (reference.empty() ? "valid" : reference);
  }
  return "";
}

}  // namespace portal
