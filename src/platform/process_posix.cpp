#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "platform/exec_arguments_posix.h"
#include "platform/executable_lookup.h"
#include "platform/fd_posix.h"
#include "platform/system_message.h"

namespace portal {

namespace {

Error systemError(const std::string& op, int code) { return Error::make(op + ": " + systemMessage(code)); }

// The child moves its ends onto 0, 1 and 2 with dup2, which goes wrong when
// an end already sits on one of those numbers (a parent started with a
// closed standard stream); such an end is moved up first.
Error keepAboveStandardStreams(Fd& fd) {
  if (fd.get() > STDERR_FILENO) return Error();
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return systemError("fcntl", errno);
  fd = Fd(moved);
  return Error();
}

Error makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return systemError("pipe", errno);
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
  return Error();
}

// Runs in the forked child, so only async-signal-safe calls: it sets up
// the child and execs, or reports errno through `statusFd` and exits.
[[noreturn]] void becomeChild(const char* path, char* const argv[], char* const envp[], int nullFd, int outputFd,
                              int statusFd, long fdLimit) {
  sigset_t none;
  sigemptyset(&none);
  // The forked child has a single thread.
  sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe)
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaultAction, nullptr);

  // A session of its own: the child outlives the terminal and this program.
  if (::setsid() >= 0 && ::dup2(nullFd, STDIN_FILENO) >= 0 && ::dup2(outputFd, STDOUT_FILENO) >= 0 &&
      ::dup2(outputFd, STDERR_FILENO) >= 0) {
    // The status pipe closes by exec like the rest.
    closeInheritedOnExec(fdLimit);
    ::execve(path, argv, envp);
  }
  const int code = errno;
  [[maybe_unused]] ssize_t ignored = ::write(statusFd, &code, sizeof code);
  ::_exit(127);
}

}  // namespace

struct PipeReader::Impl {
  Fd fd;
};

PipeReader::PipeReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeReader::PipeReader(PipeReader&&) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&&) noexcept = default;
PipeReader::~PipeReader() = default;

Result<std::size_t> PipeReader::read(char* buffer, std::size_t size) {
  if (!impl_ || impl_->fd.get() < 0) return Error::make("read pipe: file already closed");
  for (;;) {
    const ssize_t got = ::read(impl_->fd.get(), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return systemError("read pipe", errno);
  }
}

void PipeReader::close() { impl_.reset(); }

struct ChildProcess::Impl {
  pid_t pid = -1;
  // Guards `reaped`: once the waiter has reaped the child its id may be
  // reused, so terminate() must no longer send it signals.
  std::mutex mutex;
  bool reaped = false;
  ProcessExit exit;  // once reaped
};

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess::Started> ChildProcess::start(const std::string& path, const std::vector<std::string>& args) {
  std::string program = path;
  if (program.find('/') == std::string::npos) {
    Result<std::string> found = lookupExecutable(program);
    if (!found.ok()) return found.error();
    program = found.value();
  }

  // Everything the child needs is built now: after fork it may not allocate.
  const ExecArguments command(program, args, {});

  Fd nullFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (nullFd.get() < 0) return systemError("open /dev/null", errno);
  Fd outputRead, outputWrite, statusRead, statusWrite;
  if (Error err = makePipe(outputRead, outputWrite)) return err;
  if (Error err = makePipe(statusRead, statusWrite)) return err;
  for (Fd* fd : {&nullFd, &outputWrite, &statusWrite}) {
    if (Error err = keepAboveStandardStreams(*fd)) return err;
  }
  const long fdLimit = descriptorLimit();

  const pid_t pid = ::fork();
  if (pid < 0) return systemError("fork/exec " + program, errno);
  if (pid == 0) {
    becomeChild(program.c_str(), command.argv(), command.envp(), nullFd.get(), outputWrite.get(), statusWrite.get(),
                fdLimit);
  }

  // Only the child may hold the write ends, or the reader would never see
  // the end of the output and the status read would never return.
  statusWrite.reset();
  outputWrite.reset();
  nullFd.reset();

  int childErrno = 0;
  ssize_t got;
  do {
    got = ::read(statusRead.get(), &childErrno, sizeof childErrno);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return systemError("fork/exec " + program, childErrno);
  }

  Started started;
  started.process.impl_ = std::make_shared<Impl>();
  started.process.impl_->pid = pid;
  auto reader = std::make_unique<PipeReader::Impl>();
  reader->fd = std::move(outputRead);
  started.output = PipeReader(std::move(reader));
  return started;
}

void ChildProcess::terminate() {
  if (!impl_) return;
  std::lock_guard lock(impl_->mutex);
  if (impl_->reaped) return;
  // The child leads its own process group; its helpers go with it.
  ::kill(-impl_->pid, SIGKILL);
  ::kill(impl_->pid, SIGKILL);
}

ProcessExit ChildProcess::waitForExit() {
  if (!impl_) return ProcessExit{-1, 0};
  for (;;) {
    {
      std::lock_guard lock(impl_->mutex);
      if (impl_->reaped) return impl_->exit;
    }
    // Wait without reaping, so the id stays ours while terminate() may
    // still use it; reap only under the lock.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) continue;
    std::lock_guard lock(impl_->mutex);
    if (impl_->reaped) return impl_->exit;
    int status = 0;
    const pid_t got = ::waitpid(impl_->pid, &status, WNOHANG);
    if (got == impl_->pid) {
      impl_->reaped = true;
      if (WIFSIGNALED(status)) {
        impl_->exit.signal = WTERMSIG(status);
      } else {
        impl_->exit.exitCode = WEXITSTATUS(status);
      }
    } else if (got < 0) {
      impl_->reaped = true;
      impl_->exit.exitCode = -1;
    }
  }
}

long ChildProcess::id() const { return impl_ ? static_cast<long>(impl_->pid) : -1; }

}  // namespace portal
