#include "platform/shell_command_line_rules.h"

#include <string_view>
#include <vector>

#include "platform/windows_command_line.h"

namespace portal {

namespace {

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool plainForSh(char c) { return isAsciiAlnum(c) || std::string_view("-_./:,+@%=").find(c) != std::string_view::npos; }

bool bareForSh(std::string_view word, bool program) {
  if (word.empty() || word.front() == '=') return false;
  for (char c : word) {
    if (!plainForSh(c)) return false;
  }
  return !program ||
         (word.find('/') != std::string_view::npos && word.find('=') == std::string_view::npos && word.front() != '%');
}

void appendForSh(std::string& line, std::string_view word, bool program) {
  if (bareForSh(word, program)) {
    line += word;
    return;
  }
  line += '\'';
  for (char c : word) {
    if (c == '\'') {
      line += "'\\''";
    } else {
      line += c;
    }
  }
  line += '\'';
}

// Text outside cmd's quotes, with a caret before each character that cmd
// would act on.
void appendForCmd(std::string& line, std::string_view text) {
  for (char c : text) {
    if (std::string_view("\"&|<>^()!").find(c) != std::string_view::npos) line += '^';
    line += c;
  }
}

// `argument` as one token by CommandLineToArgvW's rules, with each "%"
// outside the token's quotes and followed by a double quote: the quotes of
// the text after it, or an empty pair, which the split drops.
std::string argumentToken(std::string_view argument) {
  if (argument.find('%') == std::string_view::npos) return quoteWindowsArgument(argument);
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t percent = argument.find('%', start);
    const std::string_view piece = argument.substr(start, percent - start);
    pieces.push_back(piece.empty() ? std::string() : quoteWindowsArgument(piece));
    if (percent == std::string_view::npos) break;
    start = percent + 1;
  }
  std::string token = pieces.front();
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    token += '%';
    if (!pieces[i].starts_with('"')) token += "\"\"";
    token += pieces[i];
  }
  return token;
}

}  // namespace

std::string posixShellCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    appendForSh(line, words[i], i == 0);
  }
  return line;
}

std::string cmdCommandLine(const std::vector<std::string>& words) {
  std::string line = "\"";
  line += words.front();
  line += '"';
  std::string arguments;
  for (std::size_t i = 1; i < words.size(); ++i) {
    arguments += ' ';
    arguments += argumentToken(words[i]);
  }
  appendForCmd(line, arguments);
  return line;
}

}  // namespace portal
