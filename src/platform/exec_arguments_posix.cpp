#include "platform/exec_arguments_posix.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string_view>

// POSIX leaves declaring it to the program; glibc declares it only with _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace portal {

namespace {

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ExecArguments::ExecArguments(const std::string& program, const std::vector<std::string>& args,
                             const EnvironmentChanges& changes) {
  argTexts_.reserve(args.size() + 1);
  argTexts_.push_back(program);
  argTexts_.insert(argTexts_.end(), args.begin(), args.end());
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!changes.contains(std::string(text.substr(0, text.find('='))))) envTexts_.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) envTexts_.push_back(std::string(name).append("=").append(*value));
  }
  argv_ = pointersTo(argTexts_);
  envp_ = pointersTo(envTexts_);
}

long descriptorLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1 << 20) {
    return 1 << 20;
  }
  return static_cast<long>(limit.rlim_cur);
}

void closeInheritedOnExec(long limit) {
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  for (long fd = STDERR_FILENO + 1; fd < limit; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

}  // namespace portal
