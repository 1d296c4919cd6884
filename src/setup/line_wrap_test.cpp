#include "setup/line_wrap.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

TEST(LineWrapTest, BreaksAtSpacesOnlyAndKeepsEachLineWithinItsColumns) {
  const struct {
    const char* what;
    const char* text;
    std::size_t columns;
    const char* lines;
  } cases[] = {
      {"short enough", "Remove it? [Y/n] ", 20, "Remove it? [Y/n] "},
      {"exactly full", "aaaa bbbb", 9, "aaaa bbbb"},
      {"one over", "aaaa bbbbb", 9, "aaaa\nbbbbb"},
      {"several breaks", "one two three four five six", 9, "one two\nthree\nfour five\nsix"},
      {"a prompt's last space stays at its end", "Keep them there? [Y/n] ", 16, "Keep them there?\n[Y/n] "},
      {"a word longer than a line stays whole", "at /a/very/long/path/to/config.json now", 10,
       "at\n/a/very/long/path/to/config.json\nnow"},
      {"its own line ends are kept", "first line\nsecond one here", 10, "first line\nsecond one\nhere"},
      {"characters, not bytes", "caf\xC3\xA9 caf\xC3\xA9", 9, "caf\xC3\xA9 caf\xC3\xA9"},
      {"an empty line", "", 10, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapped(c.text, c.columns), c.lines) << c.what;
  }
}

}  // namespace
}  // namespace portal
