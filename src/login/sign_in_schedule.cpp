#include "login/sign_in_schedule.h"

#include <algorithm>

namespace portal {

namespace {
constexpr std::chrono::hours kHour{1};
}

std::chrono::seconds BackOff::next() {
  const std::chrono::seconds pause = next_;
  next_ = std::min(next_ * 2, kLongest);
  return pause;
}

SteadyTime SubmissionBudget::nextAllowed(SteadyTime now) const {
  SteadyTime allowed = now;
  if (!recent_.empty()) allowed = std::max(allowed, recent_.back() + kSpacing);
  if (recent_.size() == kPerHour) allowed = std::max(allowed, recent_.front() + kHour);
  return allowed;
}

bool SubmissionBudget::exhausted(SteadyTime now) const {
  return recent_.size() == kPerHour && now < recent_.front() + kHour;
}

void SubmissionBudget::record(SteadyTime at) {
  if (recent_.size() == kPerHour) recent_.pop_front();
  recent_.push_back(at);
}

}  // namespace portal
