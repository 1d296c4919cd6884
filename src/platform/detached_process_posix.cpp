#include "platform/detached_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "platform/exec_arguments_posix.h"
#include "platform/fd_posix.h"
#include "platform/system_message.h"

namespace portal {

namespace {

// What the processes in between tell the caller through the status pipe,
// one record per write, so that each arrives whole.
struct StartReport {
  enum class Step : int { started, setsid, fork, exec };
  Step step;
  long value;  // the program's process id when started, else errno
};

void report(int statusFd, StartReport::Step step, long value) {
  const StartReport record{step, value};
  [[maybe_unused]] const ssize_t ignored = ::write(statusFd, &record, sizeof record);
}

// Runs in the forked child, so only async-signal-safe calls. It leaves our
// session, starts the program from a child of its own and ends, so that the
// program is nobody's child here and, not leading its session, can never
// take a controlling terminal.
[[noreturn]] void startFromNewSession(const char* path, char* const argv[], char* const envp[], int statusFd,
                                      long fdLimit) {
  // Our handlers and ignored signals are none of the program's business.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaultAction, nullptr);
  sigset_t none;
  sigemptyset(&none);
  // The forked child has a single thread.
  sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe)

  if (::setsid() < 0) {
    report(statusFd, StartReport::Step::setsid, errno);
    ::_exit(1);
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    report(statusFd, StartReport::Step::fork, errno);
    ::_exit(1);
  }
  if (pid > 0) {
    report(statusFd, StartReport::Step::started, pid);
    ::_exit(0);
  }

  // No standard streams at all; the status pipe sits above them.
  ::close(STDIN_FILENO);
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
  // The status pipe closes by exec like the rest.
  closeInheritedOnExec(fdLimit);
  ::execve(path, argv, envp);
  report(statusFd, StartReport::Step::exec, errno);
  ::_exit(127);
}

}  // namespace

Result<long> startDetached(const std::string& path, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& extraEnvironment) {
  // Everything the children need is built now: after fork they may not allocate.
  const ExecArguments command(path, args, EnvironmentChanges(extraEnvironment.begin(), extraEnvironment.end()));
  const long fdLimit = descriptorLimit();
  auto failure = [&path](int code) {
    return Error::make("start " + path + ": " + systemMessage(static_cast<unsigned long>(code)));
  };

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return failure(errno);
  Fd statusRead(fds[0]);
  Fd statusWrite(fds[1]);
  // The program's side closes descriptors 0 to 2, so the pipe must not sit
  // on one of them (as it would in a process started without them).
  if (statusWrite.get() <= STDERR_FILENO) {
    const int moved = ::fcntl(statusWrite.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return failure(errno);
    statusWrite = Fd(moved);
  }

  const pid_t child = ::fork();
  if (child < 0) return failure(errno);
  if (child == 0) startFromNewSession(path.c_str(), command.argv(), command.envp(), statusWrite.get(), fdLimit);
  statusWrite.reset();

  // The reports come in any order; the end of the pipe comes once the child
  // has ended and the program has started or failed to.
  long programId = -1;
  std::optional<StartReport> failed;
  StartReport record{};
  std::size_t have = 0;
  for (;;) {
    const ssize_t got = ::read(statusRead.get(), reinterpret_cast<char*>(&record) + have, sizeof record - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
    if (have < sizeof record) continue;
    have = 0;
    if (record.step == StartReport::Step::started) {
      programId = record.value;
    } else if (!failed) {
      failed = record;
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  if (failed) {
    const std::string why = systemMessage(static_cast<unsigned long>(failed->value));
    if (failed->step == StartReport::Step::setsid) return Error::make("start " + path + ": setsid: " + why);
    if (failed->step == StartReport::Step::fork) return Error::make("start " + path + ": fork: " + why);
    return Error::make("start " + path + ": " + why);
  }
  if (programId < 0) return Error::make("start " + path + ": the starting process ended without a word");
  return programId;
}

}  // namespace portal
