#include "login/fatal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/logger.h"
#include "platform/console.h"
#include "platform/executable_path.h"
#include "platform/file.h"
#include "platform/path.h"

namespace portal {

namespace {

// Past this size the log starts afresh: it only has to show the latest
// failures, and nobody trims it.
constexpr std::uint64_t kProgramLogLimit = std::uint64_t{64} * 1024;

// A program with neither console nor redirection, such as the windowless
// build run by Task Scheduler, would lose its report; it goes to a log file
// beside the executable instead.
void appendToProgramLog(const std::string& line) {
  Result<std::string> exe = executablePath();
  if (!exe.ok()) return;
  // A log that cannot be written leaves nowhere to say so.
  (void)appendToFile(joinPath(directoryOf(exe.value()), "portal-login.log"), line, kProgramLogLimit);
}

}  // namespace

void reportFatal(const Error& error) {
  const std::string message = "FATAL: " + error.text();
  if (standardErrorExists()) {
    logLine(message);
  } else {
    appendToProgramLog(timeStampedLine(message));
  }
}

void exitFailure() {
  std::fflush(nullptr);
  std::_Exit(1);
}

void exitSuccess() {
  std::fflush(nullptr);
  std::_Exit(0);
}

void fatal(const Error& error) {
  reportFatal(error);
  exitFailure();
}

}  // namespace portal
