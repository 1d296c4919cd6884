#include "login/arguments.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

TEST(ArgumentsTest, ChoosesTheModeOrRefusesTheFirstUnknownArgument) {
  const struct {
    std::vector<std::string> args;
    std::optional<ProgramMode> mode;
    const char* error;
  } cases[] = {
      {{}, ProgramMode::signInOnce, ""},
      {{"--stay-signed-in"}, ProgramMode::staySignedIn, ""},
      {{"--stay-signed-in", "--stay-signed-in"}, ProgramMode::staySignedIn, ""},
      {{"--help"}, ProgramMode::help, ""},
      {{"--version"}, ProgramMode::version, ""},
      {{"--stay-signed-in", "--version", "--help"}, ProgramMode::help, ""},
      {{"--version", "--stay-signed-in"}, ProgramMode::version, ""},
      {{"--Stay-Signed-In"}, std::nullopt, R"(unknown option "--Stay-Signed-In")"},
      {{"--stay-signed-in=yes"}, std::nullopt, R"(unknown option "--stay-signed-in=yes")"},
      {{"--help", "x", "y"}, std::nullopt, R"(unknown option "x")"},
      {{"tab\there"}, std::nullopt, R"(unknown option "tab\there")"},
  };
  for (const auto& c : cases) {
    Result<ProgramMode> mode = parseArguments(c.args);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    if (c.mode) {
      ASSERT_TRUE(mode.ok()) << mode.error().text();
      EXPECT_EQ(mode.value(), *c.mode);
    } else {
      ASSERT_FALSE(mode.ok());
      EXPECT_EQ(mode.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace portal
