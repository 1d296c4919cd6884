#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace portal {

// The rules that tell a folder an earlier run left in the temporary
// directory, kept apart from the file system so that each can be checked on
// its own. Nothing touches the disk. Any thread.

// Whether `name` is `prefix` followed by one or more decimal digits and
// nothing else.
bool isLeftoverName(std::string_view name, std::string_view prefix);

// The process a browser's profile lock names.
struct LockOwner {
  std::string host;
  long pid = 0;
};

// Reads a lock target of the form "<host>-<pid>". The host may itself hold
// dashes, so the last one separates the two; the pid must be a positive
// decimal number that a process id can hold. Anything else is nothing:
// a lock that cannot be read is taken as held.
std::optional<LockOwner> parseLockOwner(std::string_view target);

// Whether a folder last changed at `changed` has stayed untouched for at
// least `quiet` by `now`. A change time in the future (a clock set back)
// counts as a change just now.
bool untouchedFor(std::chrono::system_clock::time_point changed, std::chrono::system_clock::time_point now,
                  std::chrono::system_clock::duration quiet);

// What one sweep may still do: entries to remove or try, and time to take.
// The sweep's thread only.
class SweepBudget {
 public:
  SweepBudget(int entries, std::chrono::steady_clock::duration time)
      : entries_(entries), deadline_(std::chrono::steady_clock::now() + time) {}

  bool timeUp() const { return std::chrono::steady_clock::now() >= deadline_; }
  // None once the time is up.
  int entriesLeft() const { return timeUp() ? 0 : entries_; }
  // Spends one entry; false when none is left.
  bool take() {
    if (entriesLeft() <= 0) return false;
    --entries_;
    return true;
  }

 private:
  int entries_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace portal
