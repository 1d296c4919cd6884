#include "setup/line_wrap.h"

namespace portal {

namespace {

// Characters, not bytes: each UTF-8 sequence counts once.
std::size_t width(std::string_view text) {
  std::size_t characters = 0;
  for (const char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xC0U) != 0x80U) ++characters;
  }
  return characters;
}

void appendWrapped(std::string& out, std::string_view line, std::size_t columns) {
  std::size_t column = 0;
  bool first = true;
  for (;;) {
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    if (!first) {
      // A break only before a word: spaces at the end stay on their line.
      if (!word.empty() && column > 0 && column + 1 + width(word) > columns) {
        out.push_back('\n');
        column = 0;
      } else {
        out.push_back(' ');
        ++column;
      }
    }
    out.append(word);
    column += width(word);
    first = false;
    if (space == std::string_view::npos) return;
    line.remove_prefix(space + 1);
  }
}

}  // namespace

std::string wrapped(std::string_view text, std::size_t columns) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    const std::size_t end = text.find('\n');
    appendWrapped(out, text.substr(0, end), columns);
    if (end == std::string_view::npos) return out;
    out.push_back('\n');
    text.remove_prefix(end + 1);
  }
}

}  // namespace portal
