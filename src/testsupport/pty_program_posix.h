#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/fd_posix.h"

namespace portal {

// A program running on a pseudo-terminal of its own, as a terminal window
// runs it: in a new session whose controlling terminal is the pty, with
// standard input, output and error all on it, 80 columns by 24 lines, and
// the terminal's usual settings (echo and line editing on, Ctrl-C sends
// SIGINT, "\n" is shown as "\r\n"). The test types keys and reads what the
// terminal shows, which includes the keys the terminal echoed. A program
// still running when this goes is killed by its process id. Move-only; the
// thread that holds it.
class PtyProgram {
 public:
  // Starts `path` with `args` (without the program name). The environment is
  // ours with `extraEnv` laid over it; an empty value removes that variable.
  static Result<PtyProgram> start(const std::string& path, const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& extraEnv = {});

  PtyProgram(PtyProgram&& other) noexcept;
  PtyProgram& operator=(PtyProgram&& other) noexcept;
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;
  ~PtyProgram();

  pid_t pid() const { return pid_; }

  // Types `keys`: "\r" is Enter, "\x03" Ctrl-C, "\x04" Ctrl-D (on an empty
  // line: end of input), "\x7f" Backspace.
  Error type(std::string_view keys);

  // Reads what the terminal shows until `text` appears after the point where
  // the last successful wait found its text (so a prompt shown twice is
  // awaited twice), or until `timeout` passes; whether it appeared. A space
  // in `text` also matches a line end ("\r\n"), where the program broke a
  // long line to fit the terminal.
  bool waitFor(std::string_view text, std::chrono::milliseconds timeout);

  // Everything the terminal has shown so far.
  const std::string& shown() const { return shown_; }
  // The same with each line end as a space, so that a line the program
  // broke to fit the terminal is found whole.
  std::string shownUnwrapped() const;

  // The terminal's modes as they are now (the program may have changed them).
  Result<termios> modes() const;

  // Waits for the program to end, reading what it shows meanwhile. Its exit
  // status, the negated signal number when a signal ended it, or nothing
  // when it still runs after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  // Ends the program with SIGKILL, when it still runs, and reaps it.
  void kill();

 private:
  PtyProgram(Fd terminal, pid_t pid) : terminal_(std::move(terminal)), pid_(pid) {}
  // Reads what the terminal shows, waiting at most `wait` for it.
  void readShown(std::chrono::milliseconds wait);
  void reap(int flags);

  Fd terminal_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string shown_;
  std::size_t awaitedUpTo_ = 0;
  // Nothing has the terminal open any more: all it showed has been read.
  bool closed_ = false;
};

}  // namespace portal
