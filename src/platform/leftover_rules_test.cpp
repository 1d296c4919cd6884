/*
 * Checks the leftover rules on literal inputs, with no folders or locks on disk. The name and lock
 * tests walk tables of input and expected outcome and label a failure with its input. The age test
 * takes one clock reading and offsets it, so its limits are exact and nothing has to sleep.
 */
#include "platform/leftover_rules.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

using namespace std::chrono_literals;

// What follows the prefix must be digits to the very end: in "portal-login-profile--12" the rest
// is "-12", and the minus sign already fails it.
TEST(LeftoverRulesTest, NamesAreThePrefixFollowedByDigitsOnly) {
  const struct {
    const char* name;
    bool leftover;
  } cases[] = {
      {"portal-login-profile-123", true},
      {"portal-login-profile-0", true},
      {"portal-login-profile-", false},
      {"portal-login-profile-12a", false},
      {"portal-login-profile-12 ", false},
      {"portal-login-profile--12", false},
      {"portal-login-profile-+12", false},
      {"xportal-login-profile-12", false},
      {"portal-login-profile", false},
      {"portal-login-installed-12", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLeftoverName(c.name, "portal-login-profile-"), c.leftover) << c.name;
}

// The last dash splits the target, so "host--1" is host "host-" with pid 1, not pid -1, and "-7"
// is an empty host with pid 7.
TEST(LeftoverRulesTest, LockTargetNamesHostAndProcess) {
  const struct {
    const char* target;
    std::optional<std::pair<std::string, long>> owner;
  } cases[] = {
      {"myhost-1234", std::pair<std::string, long>{"myhost", 1234}},
      {"my-host.example-42", std::pair<std::string, long>{"my-host.example", 42}},
      {"-7", std::pair<std::string, long>{"", 7}},
      {"host-2147483647", std::pair<std::string, long>{"host", 2147483647}},
      {"host-2147483648", std::nullopt},
      {"host-0", std::nullopt},
      {"host--1", std::pair<std::string, long>{"host-", 1}},
      {"host-", std::nullopt},
      {"host-12x", std::nullopt},
      {"host-+12", std::nullopt},
      {"host-1 2", std::nullopt},
      {"host", std::nullopt},
      {"1234", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto owner = parseLockOwner(c.target);
    // Must be an ASSERT: it leaves the test on a mismatch, so the lines below never read an empty
    // optional. Rows where both are empty are skipped next.
    ASSERT_EQ(owner.has_value(), c.owner.has_value());
    if (!owner) continue;
    EXPECT_EQ(owner->host, c.owner->first);
    EXPECT_EQ(owner->pid, c.owner->second);
  }
}

TEST(LeftoverRulesTest, OnlyAFolderUntouchedForTheWholeQuietPeriodIsOld) {
  const auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(untouchedFor(now - 10min, now, 10min));
  EXPECT_TRUE(untouchedFor(now - 24h, now, 10min));
  // The limit is inclusive: exactly 10 minutes passes above, 9 minutes 59 seconds does not.
  EXPECT_FALSE(untouchedFor(now - 10min + 1s, now, 10min));
  EXPECT_FALSE(untouchedFor(now, now, 10min));
  // A clock set back must not make a fresh folder look old.
  EXPECT_FALSE(untouchedFor(now + 1h, now, 10min));
}

}  // namespace
}  // namespace portal
