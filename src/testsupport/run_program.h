#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portal {

struct ProgramOutput {
  // The exit status when the program exited; the negated signal number when
  // a signal ended it (-9 after a time-out); 127 when it could not start.
  int exitCode = 0;
  std::string out;
  std::string err;
  bool timedOut = false;
  // When the exit was noticed (it is polled for, every 20 ms or so).
  std::chrono::steady_clock::time_point exitedAt;
};

// The standard error of a program that runProgram runs on another thread,
// as it arrives, for a test that acts on what the program said so far.
// Any thread.
class LiveOutput {
 public:
  void append(std::string_view text);
  // Whether `text` has appeared at least `times` times, or does within `timeout`.
  bool waitFor(std::string_view text, std::size_t times, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable grown_;
  std::string err_;
};

// `extraEnv` as runProgram and PtyProgram lay it over this process's
// environment: each variable set to its value, or removed where the value is
// empty. Any thread.
std::map<std::string, std::optional<std::string>> environmentChanges(
    const std::map<std::string, std::string>& extraEnv);

// Runs `path` with `args` (without the program name), standard input from
// the null device, and collects its standard output and standard error
// separately. The environment is ours with `extraEnv` laid over it; an
// empty value in `extraEnv` removes that variable. A program still running
// after `timeout` is killed. Reading stops once the program has exited and
// both pipes are closed, or 2 s after its exit, so a grandchild that kept
// a pipe open cannot hold the caller. Any thread; calls may run in parallel.
// When given, `live` receives standard error as it is read.
ProgramOutput runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& extraEnv = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60), LiveOutput* live = nullptr);

// The messages of the program's time-stamped lines in `err`, in order and
// without their time stamps; a line without one stands as
// "<no time stamp: LINE>". Any thread.
std::vector<std::string> lineMessages(const std::string& err);

}  // namespace portal
