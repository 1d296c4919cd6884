#include "setup/logon_command.h"

#include <gtest/gtest.h>

#include "platform/program_install.h"
#include "portal/portal_address.h"

namespace portal {
namespace {

TEST(LogonCommand, StaysSignedInWithTheOptionsGivenAndNamesThePortalOnlyWhenItIsNotTheBuiltInOne) {
  const std::string executable = "/home/jane/portal login/portal-login";
  const std::string program = logonProgramPath(executable);
  EXPECT_EQ(logonCommand(executable, {}), (std::vector<std::string>{program, "--stay-signed-in"}));
  EXPECT_EQ(signInCommand(executable, {}), (std::vector<std::string>{executable}));
  EXPECT_EQ(portalOptions(portalUrl(), false), std::vector<std::string>{});
  EXPECT_EQ(portalOptions(portalUrl(), true), std::vector<std::string>{"--stored-credentials"});
  EXPECT_EQ(portalOptions("https://gate.example/login?x=1", true),
            (std::vector<std::string>{"--portal", "https://gate.example/login?x=1", "--stored-credentials"}));
  EXPECT_EQ(logonCommand(executable, portalOptions("https://gate.example/login?x=1", false)),
            (std::vector<std::string>{program, "--stay-signed-in", "--portal", "https://gate.example/login?x=1"}));
  EXPECT_EQ(signInCommand(executable, portalOptions("https://gate.example/login?x=1", false)),
            (std::vector<std::string>{executable, "--portal", "https://gate.example/login?x=1"}));
}

}  // namespace
}  // namespace portal
