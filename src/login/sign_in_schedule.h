#pragma once

#include <chrono>
#include <deque>

namespace portal {

using SteadyTime = std::chrono::steady_clock::time_point;

// The pauses between attempts to open a portal that does not answer: 2 s,
// doubling up to 60 s, from the first again after reset(). Single thread.
class BackOff {
 public:
  std::chrono::seconds next();
  void reset() { next_ = kFirst; }

 private:
  static constexpr std::chrono::seconds kFirst{2};
  static constexpr std::chrono::seconds kLongest{60};
  std::chrono::seconds next_ = kFirst;
};

// When the credentials may be submitted: at most six times in any hour, so
// that a gateway that drops every session is not hammered and an account
// is not locked, and never sooner than 3 s after the previous submission,
// which gateways refuse. Single thread.
class SubmissionBudget {
 public:
  static constexpr int kPerHour = 6;
  static constexpr std::chrono::seconds kSpacing{3};

  // The earliest time at or after `now` when a submission may go.
  SteadyTime nextAllowed(SteadyTime now) const;
  // Whether the hourly budget, rather than the spacing, holds a submission
  // at `now` back.
  bool exhausted(SteadyTime now) const;
  void record(SteadyTime at);

 private:
  // The latest submissions, at most kPerHour of them, oldest first.
  std::deque<SteadyTime> recent_;
};

}  // namespace portal
