#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace portal {

// What is laid over this process's environment for a program it starts: a
// variable with a value is set to it (an empty value too), one without a
// value is removed.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// The argument and environment arrays of one execve (or posix_spawn) call,
// with the strings they point into. Everything is built here, before the
// fork: between fork and exec the child may not allocate, and only reads
// these. Move-only, which keeps the arrays valid; the thread that made it,
// and the child it forks.
class ExecArguments {
 public:
  // `program` as the program name, then `args`; the environment is this
  // process's as it is now (its entries in their order), less the variables
  // that `changes` names, then those of them that have a value.
  ExecArguments(const std::string& program, const std::vector<std::string>& args, const EnvironmentChanges& changes);

  ExecArguments(ExecArguments&&) noexcept = default;
  ExecArguments& operator=(ExecArguments&&) noexcept = default;
  ExecArguments(const ExecArguments&) = delete;
  ExecArguments& operator=(const ExecArguments&) = delete;
  ~ExecArguments() = default;

  // Both end with a null pointer.
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> argTexts_;
  std::vector<std::string> envTexts_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// How far closeInheritedOnExec goes: the limit on open files, or 2^20
// where it is higher or none. Read before the fork.
long descriptorLimit();

// In a forked child before exec (async-signal-safe): every descriptor above
// standard error, up to `limit`, closes on exec, so that none that other
// code opened without close-on-exec leaks into the program.
void closeInheritedOnExec(long limit);

}  // namespace portal
