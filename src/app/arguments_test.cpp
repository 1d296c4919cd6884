#include "app/arguments.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

TEST(ArgumentsTest, ChoosesTheModeAndPortalOrRefusesTheFirstArgumentItCannotUse) {
  const struct {
    std::vector<std::string> args;
    std::optional<ProgramMode> mode;  // none: refused with `error`
    std::optional<std::string> portal;
    const char* error;
  } cases[] = {
      {{}, ProgramMode::signInOnce, std::nullopt, ""},
      {{"--stay-signed-in"}, ProgramMode::staySignedIn, std::nullopt, ""},
      {{"--stay-signed-in", "--stay-signed-in"}, ProgramMode::staySignedIn, std::nullopt, ""},
      {{"--help"}, ProgramMode::help, std::nullopt, ""},
      {{"--version"}, ProgramMode::version, std::nullopt, ""},
      {{"--stay-signed-in", "--version", "--help"}, ProgramMode::help, std::nullopt, ""},
      {{"--version", "--stay-signed-in"}, ProgramMode::version, std::nullopt, ""},
      {{"--setup"}, ProgramMode::setup, std::nullopt, ""},
      {{"--uninstall"}, ProgramMode::uninstall, std::nullopt, ""},
      {{"--setup", "--portal", "10.0.0.1"}, ProgramMode::setup, "http://10.0.0.1:8090/httpclient.html", ""},
      {{"--uninstall", "--help"}, ProgramMode::help, std::nullopt, ""},
      {{"--setup", "--stay-signed-in"},
       std::nullopt,
       std::nullopt,
       "give only one of --stay-signed-in, --setup, --uninstall, --status and --stop"},
      {{"--uninstall", "--setup"},
       std::nullopt,
       std::nullopt,
       "give only one of --stay-signed-in, --setup, --uninstall, --status and --stop"},
      {{"--status"}, ProgramMode::status, std::nullopt, ""},
      {{"--stop"}, ProgramMode::stop, std::nullopt, ""},
      {{"--stop", "--help"}, ProgramMode::help, std::nullopt, ""},
      {{"--status", "--stop"},
       std::nullopt,
       std::nullopt,
       "give only one of --stay-signed-in, --setup, --uninstall, --status and --stop"},
      {{"--stay-signed-in", "--stop"},
       std::nullopt,
       std::nullopt,
       "give only one of --stay-signed-in, --setup, --uninstall, --status and --stop"},
      {{"--status", "--portal", "10.0.0.1"},
       std::nullopt,
       std::nullopt,
       "--status goes alone: give it no other option"},
      {{"--stored-credentials", "--stop"}, std::nullopt, std::nullopt, "--stop goes alone: give it no other option"},
      {{"--Stay-Signed-In"}, std::nullopt, std::nullopt, R"(unknown option "--Stay-Signed-In")"},
      {{"--stay-signed-in=yes"}, std::nullopt, std::nullopt, R"(unknown option "--stay-signed-in=yes")"},
      {{"--help", "x", "y"}, std::nullopt, std::nullopt, R"(unknown option "x")"},
      {{"tab\there"}, std::nullopt, std::nullopt, R"(unknown option "tab\there")"},

      // The address in either spelling, before or after the mode, as a browser writes it.
      {{"--portal", "10.0.0.1"}, ProgramMode::signInOnce, "http://10.0.0.1:8090/httpclient.html", ""},
      {{"--portal=Gate.Example:8443"}, ProgramMode::signInOnce, "http://gate.example:8443/httpclient.html", ""},
      {{"--portal", "[FD00::0001]", "--stay-signed-in"},
       ProgramMode::staySignedIn,
       "http://[fd00::1]:8090/httpclient.html",
       ""},
      {{"--stay-signed-in", "--portal=HTTPS://gate.example:443/login?x=1"},
       ProgramMode::staySignedIn,
       "https://gate.example/login?x=1",
       ""},
      {{"--portal", "10.0.0.1", "--help"}, ProgramMode::help, "http://10.0.0.1:8090/httpclient.html", ""},
      // The address's own errors, even beside --help.
      {{"--help", "--portal", "10.0.0.1/x"},
       std::nullopt,
       std::nullopt,
       R"(invalid portal address "10.0.0.1/x": an address with a path must begin with http:// or https://)"},
      {{"--portal="}, std::nullopt, std::nullopt, R"(invalid portal address "": it is empty)"},
      {{"--portal=ftp://gate"},
       std::nullopt,
       std::nullopt,
       R"(invalid portal address "ftp://gate": only http:// and https:// addresses can be used)"},
      {{"--portal", "-x"},
       std::nullopt,
       std::nullopt,
       R"(invalid portal address "-x": "-x" is not a host name or IP address)"},
      // The first argument it cannot use is the one reported.
      {{"--portal", "gate:0", "--bogus"},
       std::nullopt,
       std::nullopt,
       R"(invalid portal address "gate:0": the port must be a number from 1 to 65535)"},
      {{"--bogus", "--portal", "gate:0"}, std::nullopt, std::nullopt, R"(unknown option "--bogus")"},
      // A missing address, also when an option takes its place.
      {{"--portal"},
       std::nullopt,
       std::nullopt,
       "--portal needs the portal's address after it, as in --portal 10.0.0.1"},
      {{"--portal", "--stay-signed-in"},
       std::nullopt,
       std::nullopt,
       "--portal needs the portal's address after it, as in --portal 10.0.0.1"},
      {{"--portal", "10.0.0.1", "--portal=10.0.0.1"},
       std::nullopt,
       std::nullopt,
       "--portal is given twice: give the portal's address once"},
      {{"--portal", "10.0.0.1", "--portal", "10.0.0.2"},
       std::nullopt,
       std::nullopt,
       "--portal is given twice: give the portal's address once"},
      {{"--portals=10.0.0.1"}, std::nullopt, std::nullopt, R"(unknown option "--portals=10.0.0.1")"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += "[" + arg + "]";
    SCOPED_TRACE(trace);
    Result<CommandLine> line = parseArguments(c.args);
    if (c.mode) {
      ASSERT_TRUE(line.ok()) << line.error().text();
      EXPECT_EQ(line.value().mode, *c.mode);
      EXPECT_EQ(line.value().portalAddress, c.portal);
    } else {
      ASSERT_FALSE(line.ok());
      EXPECT_EQ(line.error().text(), c.error);
    }
  }
}

TEST(ArgumentsTest, StoredCredentialsGoWithEveryModeAndConfigJsonWithSigningIn) {
  const struct {
    std::vector<std::string> args;
    ProgramMode mode;
    bool stored;
    bool configJson;
  } cases[] = {
      {{}, ProgramMode::signInOnce, false, false},
      {{"--stored-credentials"}, ProgramMode::signInOnce, true, false},
      {{"--portal", "10.0.0.1", "--stored-credentials", "--stay-signed-in"}, ProgramMode::staySignedIn, true, false},
      {{"--stored-credentials", "--setup"}, ProgramMode::setup, true, false},
      {{"--uninstall", "--stored-credentials"}, ProgramMode::uninstall, true, false},
      {{"--config-json"}, ProgramMode::signInOnce, false, true},
      {{"--stay-signed-in", "--config-json", "--portal", "10.0.0.1"}, ProgramMode::staySignedIn, false, true},
  };
  for (const auto& c : cases) {
    Result<CommandLine> line = parseArguments(c.args);
    ASSERT_TRUE(line.ok()) << line.error().text();
    EXPECT_EQ(line.value().mode, c.mode);
    EXPECT_EQ(line.value().storedCredentials, c.stored);
    EXPECT_EQ(line.value().configJson, c.configJson);
  }
  EXPECT_FALSE(parseArguments({"--stored-credential"}).ok());
  const struct {
    std::vector<std::string> args;
    const char* error;
  } refused[] = {
      {{"--config-json", "--stored-credentials"}, "give only one of --stored-credentials and --config-json"},
      {{"--setup", "--config-json"}, "--config-json is for signing in, not for --setup"},
      {{"--config-json", "--uninstall"}, "--config-json is for signing in, not for --uninstall"},
      {{"--config-json", "--status"}, "--status goes alone: give it no other option"},
  };
  for (const auto& c : refused) {
    Result<CommandLine> line = parseArguments(c.args);
    ASSERT_FALSE(line.ok()) << c.error;
    EXPECT_EQ(line.error().text(), c.error);
  }
}

}  // namespace
}  // namespace portal
