#include "testsupport/pty_program_posix.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/exec_arguments_posix.h"
#include "platform/system_message.h"
#include "testsupport/run_program.h"

namespace portal {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollSliceMs = 20;

}  // namespace

Result<PtyProgram> PtyProgram::start(const std::string& path, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& extraEnv) {
  // Close-on-exec, so that neither this child nor one that another thread
  // starts keeps the terminal's other end.
  Fd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (terminal.get() < 0) return Error::make("posix_openpt: " + systemMessage(errno));
  char name[128];
  if (::grantpt(terminal.get()) != 0 || ::unlockpt(terminal.get()) != 0 ||
      ::ptsname_r(terminal.get(), name, sizeof name) != 0) {
    return Error::make("pseudo-terminal: " + systemMessage(errno));
  }
  const winsize size{24, 80, 0, 0};
  ::ioctl(terminal.get(), TIOCSWINSZ, &size);
  // Held open until the child has it, so the terminal never reads as
  // closed before the program started. (posix_spawn returns once the child
  // has run its file actions.)
  const Fd heldOpen(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (heldOpen.get() < 0) return Error::make(std::string("open ") + name + ": " + systemMessage(errno));

  const ExecArguments command(path, args, environmentChanges(extraEnv));

  // A new session, in which the first terminal opened becomes the
  // controlling one; its process group is then the terminal's foreground.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawnError = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, command.argv(), command.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawnError != 0) {
    return Error::make("cannot start " + path + ": " + systemMessage(static_cast<unsigned long>(spawnError)));
  }
  return PtyProgram(std::move(terminal), pid);
}

PtyProgram::PtyProgram(PtyProgram&& other) noexcept
    : terminal_(std::move(other.terminal_)),
      pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      shown_(std::move(other.shown_)),
      awaitedUpTo_(other.awaitedUpTo_),
      closed_(other.closed_) {}

PtyProgram& PtyProgram::operator=(PtyProgram&& other) noexcept {
  if (this != &other) {
    kill();
    terminal_ = std::move(other.terminal_);
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    shown_ = std::move(other.shown_);
    awaitedUpTo_ = other.awaitedUpTo_;
    closed_ = other.closed_;
  }
  return *this;
}

PtyProgram::~PtyProgram() { kill(); }

Error PtyProgram::type(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t written = ::write(terminal_.get(), keys.data(), keys.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error::make("type on the terminal: " + systemMessage(errno));
    }
    keys.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

namespace {

// Where `text` ends when it is shown at `at`, a space in it shown as a
// line end or as itself; nothing when it is not shown there.
std::optional<std::size_t> endOfShown(std::string_view shown, std::size_t at, std::string_view text) {
  for (const char ch : text) {
    if (ch == ' ' && shown.substr(at).starts_with("\r\n")) {
      at += 2;
    } else if (at < shown.size() && shown[at] == ch) {
      ++at;
    } else {
      return std::nullopt;
    }
  }
  return at;
}

}  // namespace

bool PtyProgram::waitFor(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    for (std::size_t at = awaitedUpTo_; at < shown_.size(); ++at) {
      if (const std::optional<std::size_t> end = endOfShown(shown_, at, text)) {
        awaitedUpTo_ = *end;
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || closed_) return false;
    readShown(left);
  }
}

std::string PtyProgram::shownUnwrapped() const {
  std::string text;
  text.reserve(shown_.size());
  for (std::size_t at = 0; at < shown_.size(); ++at) {
    if (shown_.compare(at, 2, "\r\n") == 0) {
      text.push_back(' ');
      ++at;
    } else {
      text.push_back(shown_[at]);
    }
  }
  return text;
}

Result<termios> PtyProgram::modes() const {
  termios modes{};
  // On the terminal's other end this reads the modes the program sees.
  if (::tcgetattr(terminal_.get(), &modes) != 0) return Error::make("tcgetattr: " + systemMessage(errno));
  return modes;
}

std::optional<int> PtyProgram::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    reap(WNOHANG);
    if (status_ || Clock::now() >= deadline) break;
    readShown(std::chrono::milliseconds(kPollSliceMs));
  }
  // What it showed before it ended is still there to read.
  if (status_) readShown(std::chrono::milliseconds(0));
  return status_;
}

void PtyProgram::kill() {
  if (pid_ < 0 || status_) return;
  ::kill(pid_, SIGKILL);
  reap(0);
}

void PtyProgram::readShown(std::chrono::milliseconds wait) {
  if (closed_) {
    std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(kPollSliceMs)));
    return;
  }
  pollfd ready{terminal_.get(), POLLIN, 0};
  int waitMs = static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), kPollSliceMs));
  while (::poll(&ready, 1, waitMs) > 0) {
    char buffer[4096];
    const ssize_t got = ::read(terminal_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // EIO: nothing has the terminal open any more.
    if (got <= 0) {
      closed_ = true;
      return;
    }
    shown_.append(buffer, static_cast<std::size_t>(got));
    waitMs = 0;
  }
}

void PtyProgram::reap(int flags) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, flags);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace portal
