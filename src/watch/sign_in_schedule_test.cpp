#include "watch/sign_in_schedule.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(SignInScheduleTest, BackOffDoublesUpToItsLongestAndStartsOverAfterReset) {
  BackOff backOff(seconds(2), seconds(60));
  const seconds expected[] = {seconds(2), seconds(4), seconds(8), seconds(16), seconds(32), seconds(60), seconds(60)};
  for (seconds pause : expected) EXPECT_EQ(backOff.next(), pause);
  backOff.reset();
  EXPECT_EQ(backOff.next(), seconds(2));
}

TEST(SignInScheduleTest, BudgetAllowsSixAnsweredSubmissionsInAnyHourAtLeastThreeSecondsApart) {
  const WatchTime start{};
  // Answered submissions at these offsets; then when the next may go, asked
  // at `askedAt`.
  const struct {
    std::vector<seconds> submissions;
    seconds askedAt;
    seconds allowedAt;
    bool exhausted;
  } cases[] = {
      {{}, seconds(0), seconds(0), false},
      {{seconds(0)}, seconds(1), seconds(3), false},
      {{seconds(0)}, seconds(3), seconds(3), false},
      {{seconds(0), seconds(10), seconds(20), seconds(30), seconds(40)}, seconds(41), seconds(43), false},
      {{seconds(0), seconds(10), seconds(20), seconds(30), seconds(40), seconds(50)}, seconds(51), seconds(3600), true},
      // The hour slides: the oldest of the last six sets the time.
      {{seconds(0), minutes(20), minutes(30), minutes(40), minutes(50), minutes(55), minutes(61)},
       minutes(62),
       minutes(80),
       true},
      {{seconds(0), seconds(10), seconds(20), seconds(30), seconds(40), seconds(50)},
       seconds(3600),
       seconds(3600),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.submissions.size() << " submissions, asked at " << c.askedAt.count());
    SubmissionBudget budget;
    for (seconds at : c.submissions) {
      budget.submitted(start + at);
      budget.answered(start + at);
    }
    EXPECT_EQ(budget.nextAllowed(start + c.askedAt) - start, c.allowedAt);
    EXPECT_EQ(budget.exhausted(start + c.askedAt), c.exhausted);
  }
}

TEST(SignInScheduleTest, UnansweredSubmissionsKeepTheSpacingButNotTheBudget) {
  const WatchTime start{};
  SubmissionBudget budget;
  for (int i = 0; i < 18; ++i) budget.submitted(start + seconds(10 * i));
  EXPECT_EQ(budget.nextAllowed(start + seconds(171)) - start, seconds(173));
  EXPECT_FALSE(budget.exhausted(start + seconds(171)));
}

}  // namespace
}  // namespace portal
