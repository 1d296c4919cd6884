#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace portal {

// The read end of a pipe. Move-only; one owner. The reading thread only.
class PipeReader {
 public:
  PipeReader() = default;
  PipeReader(PipeReader&&) noexcept;
  PipeReader& operator=(PipeReader&&) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  // Up to `size` bytes; 0 means the writers have all closed their ends.
  Result<std::size_t> read(char* buffer, std::size_t size);
  void close();

  struct Impl;

 private:
  explicit PipeReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend class ChildProcess;
};

// How a process ended: its exit status, or on POSIX the signal that ended it.
struct ProcessExit {
  int exitCode = 0;  // meaningful when signal == 0; -1 when there is no telling
  int signal = 0;    // POSIX: the signal that killed it; 0 when it exited
  // Windows: terminate() of this program ended it while it still ran (its
  // exit code is then terminate()'s own). On POSIX the signal tells.
  bool endedHere = false;
  bool clean() const { return signal == 0 && exitCode == 0; }
};

// A started child process. Move-only; one owner. Dropping it neither stops
// nor waits for the process, which may outlive this program. terminate()
// and waitForExit() may be called from different threads.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  struct Started;
  // Starts `path` with `args` (not including the program name itself),
  // standard input from the null device and standard output and standard
  // error on one pipe, whose read end comes back. The working directory and
  // environment are inherited. On POSIX the child gets a session of its own,
  // so it outlives the terminal this program was started from. A bare name
  // is resolved with lookupExecutable first, whose error comes back unchanged.
  static Result<Started> start(const std::string& path, const std::vector<std::string>& args);

  // Forcibly ends the process (on POSIX its whole process group, which it
  // leads); harmless after it has exited.
  void terminate();
  // Blocks until the process has exited, and says how it ended, as often as
  // it is asked. An exit code of -1 when there is no process, or when
  // something else in this program collected its end first.
  ProcessExit waitForExit();
  long id() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

struct ChildProcess::Started {
  ChildProcess process;
  PipeReader output;
};

}  // namespace portal
