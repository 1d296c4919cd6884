#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "platform/boot_clock.h"

namespace portal {

// The watcher's time: it keeps counting while the machine sleeps, so that an
// hour's budget or a minute's wait holds across a suspend.
using WatchTime = BootClock::time_point;

// Pauses that double from `first` up to `longest`, from the first again
// after reset(). Single thread.
class BackOff {
 public:
  BackOff(std::chrono::seconds first, std::chrono::seconds longest) : first_(first), longest_(longest) {}
  std::chrono::seconds next();
  void reset() { next_ = first_; }

 private:
  std::chrono::seconds first_;
  std::chrono::seconds longest_;
  std::chrono::seconds next_ = first_;
};

// When the credentials may be submitted: never sooner than 3 s after the
// previous submission, which gateways refuse, and at most six sign-ins the
// gateway answered in any hour, so that a gateway that drops every session
// is not hammered and an account is not locked. A request that got no
// answer never reached the gateway's count, and does not count here.
// Single thread.
class SubmissionBudget {
 public:
  static constexpr int kPerHour = 6;
  static constexpr std::chrono::seconds kSpacing{3};

  // The earliest time at or after `now` when a submission may go.
  WatchTime nextAllowed(WatchTime now) const;
  // Whether the hourly budget, rather than the spacing, holds a submission
  // at `now` back.
  bool exhausted(WatchTime now) const;
  // A submission went out at `at`.
  void submitted(WatchTime at) { lastSubmission_ = at; }
  // When the latest submission went out, if any did.
  std::optional<WatchTime> lastSubmission() const { return lastSubmission_; }
  // The gateway answered the submission that went out at `at`.
  void answered(WatchTime at);

 private:
  std::optional<WatchTime> lastSubmission_;
  // The latest answered submissions, at most kPerHour of them, oldest first.
  std::deque<WatchTime> answered_;
};

}  // namespace portal
