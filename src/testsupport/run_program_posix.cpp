#include "testsupport/run_program.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <utility>

#include "platform/exec_arguments_posix.h"
#include "platform/fd_posix.h"
#include "platform/system_message.h"

namespace portal {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still collected after the program exited while some
// other process keeps a pipe open.
constexpr auto kDrainAfterExit = std::chrono::seconds(2);
constexpr int kPollSliceMs = 20;

// Both ends are close-on-exec, so a program started in parallel by another
// thread never inherits them; the child gets its copies through dup2.
bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
  return true;
}

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Reads what is ready on `fd` into `sink`; closes `fd` at end of file.
void readAvailable(Fd& fd, std::string& sink) {
  char buffer[8192];
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.reset();
  }
}

}  // namespace

std::map<std::string, std::optional<std::string>> environmentChanges(
    const std::map<std::string, std::string>& extraEnv) {
  std::map<std::string, std::optional<std::string>> changes;
  for (const auto& [name, value] : extraEnv) {
    changes.emplace(name, value.empty() ? std::nullopt : std::optional<std::string>(value));
  }
  return changes;
}

void LiveOutput::append(std::string_view text) {
  std::lock_guard lock(mutex_);
  err_.append(text);
  grown_.notify_all();
}

bool LiveOutput::waitFor(std::string_view text, std::size_t times, std::chrono::milliseconds timeout) {
  auto seen = [&] {
    std::size_t count = 0;
    for (auto at = err_.find(text); at != std::string::npos && count < times; at = err_.find(text, at + text.size())) {
      ++count;
    }
    return count >= times;
  };
  std::unique_lock lock(mutex_);
  return grown_.wait_for(lock, timeout, seen);
}

ProgramOutput runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& extraEnv, std::chrono::milliseconds timeout,
                         LiveOutput* live) {
  ProgramOutput result;
  Fd outRead, outWrite, errRead, errWrite;
  if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) {
    result.exitCode = 127;
    result.err = "runProgram: pipe: " + systemMessage(errno);
    return result;
  }

  const ExecArguments command(path, args, environmentChanges(extraEnv));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  pid_t pid = -1;
  int spawnError = path.find('/') == std::string::npos
                       ? ::posix_spawnp(&pid, path.c_str(), &actions, nullptr, command.argv(), command.envp())
                       : ::posix_spawn(&pid, path.c_str(), &actions, nullptr, command.argv(), command.envp());
  posix_spawn_file_actions_destroy(&actions);
  outWrite.reset();
  errWrite.reset();
  if (spawnError != 0) {
    result.exitCode = 127;
    result.err = "runProgram: cannot start " + path + ": " + systemMessage(static_cast<unsigned long>(spawnError));
    return result;
  }

  const auto deadline = Clock::now() + timeout;
  std::optional<Clock::time_point> exitedAt;
  auto reap = [&](int flags) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, flags);
    if (r == pid) {
      result.exitCode = decodeStatus(status);
      exitedAt = Clock::now();
      result.exitedAt = *exitedAt;
    }
  };

  while (true) {
    if (!exitedAt) reap(WNOHANG);
    if (!exitedAt && Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      reap(0);
    }
    const bool pipesOpen = outRead.get() >= 0 || errRead.get() >= 0;
    if (!pipesOpen && exitedAt) break;
    if (exitedAt && Clock::now() - *exitedAt >= kDrainAfterExit) break;
    if (!pipesOpen) {
      // The program closed both streams but still runs: wait for its exit.
      ::usleep(kPollSliceMs * 1000);
      continue;
    }

    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, kPollSliceMs);
    if (ready <= 0) continue;
    if (fds[0].revents != 0) readAvailable(outRead, result.out);
    if (fds[1].revents != 0) {
      const std::size_t before = result.err.size();
      readAvailable(errRead, result.err);
      if (live && result.err.size() > before) live->append(std::string_view(result.err).substr(before));
    }
  }
  return result;
}

}  // namespace portal
