#include "watch/sign_in_schedule.h"

#include <algorithm>

namespace portal {

namespace {
constexpr std::chrono::hours kHour{1};
}

std::chrono::seconds BackOff::next() {
  const std::chrono::seconds pause = next_;
  next_ = std::min(next_ * 2, longest_);
  return pause;
}

WatchTime SubmissionBudget::nextAllowed(WatchTime now) const {
  WatchTime allowed = now;
  if (lastSubmission_) allowed = std::max(allowed, *lastSubmission_ + kSpacing);
  if (answered_.size() == kPerHour) allowed = std::max(allowed, answered_.front() + kHour);
  return allowed;
}

bool SubmissionBudget::exhausted(WatchTime now) const {
  return answered_.size() == kPerHour && now < answered_.front() + kHour;
}

void SubmissionBudget::answered(WatchTime at) {
  if (answered_.size() == kPerHour) answered_.pop_front();
  answered_.push_back(at);
}

}  // namespace portal
