#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhereTheRuntimeWouldSplitOrStrip) {
  struct Case {
    const char* argument;
    const char* quoted;
  } cases[] = {
      {"--no-first-run", "--no-first-run"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\dir\\", "C:\\dir\\"},              // backslashes are literal without quotes
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // ...but doubled before the closing quote
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},  // backslash before a quote: 2n+1
      {"a\\\\b c", "\"a\\\\b c\""},  // backslashes not before a quote stay
  };
  for (const Case& c : cases) EXPECT_EQ(quoteWindowsArgument(c.argument), c.quoted) << c.argument;
}

TEST(WindowsCommandLine, JoinsProgramAndArgumentsWithSpaces) {
  EXPECT_EQ(windowsCommandLine("C:\\Program Files\\Chrome\\chrome.exe", {"--user-data-dir=C:\\T\\p 1", "about:blank"}),
            "\"C:\\Program Files\\Chrome\\chrome.exe\" \"--user-data-dir=C:\\T\\p 1\" about:blank");
}

}  // namespace
}  // namespace portal
