#include "setup/logon_command.h"

#include <gtest/gtest.h>

#include "platform/program_install.h"
#include "portal/portal_address.h"

namespace portal {
namespace {

TEST(LogonCommand, StaysSignedInAndNamesThePortalOnlyWhenItIsNotTheBuiltInOne) {
  const std::string program = logonProgramPath("/home/jane/portal login/portal-login");
  EXPECT_EQ(logonCommand("/home/jane/portal login/portal-login", portalUrl(), false),
            (std::vector<std::string>{program, "--stay-signed-in"}));
  EXPECT_EQ(logonCommand("/home/jane/portal login/portal-login", "https://gate.example/login?x=1", false),
            (std::vector<std::string>{program, "--stay-signed-in", "--portal", "https://gate.example/login?x=1"}));
  EXPECT_EQ(logonCommand("/home/jane/portal login/portal-login", "https://gate.example/login?x=1", true),
            (std::vector<std::string>{program, "--stay-signed-in", "--portal", "https://gate.example/login?x=1",
                                      "--stored-credentials"}));
}

}  // namespace
}  // namespace portal
