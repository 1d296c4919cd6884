#include "app/program_log.h"

#include <cstdint>
#include <mutex>
#include <string>

#include "core/logger.h"
#include "platform/console.h"
#include "platform/executable_path.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/state_dir.h"

namespace portal {

namespace {

constexpr std::string_view kLogName = "portal-login.log";

// Past this size the log starts afresh: it only has to show the latest
// lines, and nobody trims it.
constexpr std::uint64_t kLogLimit = std::uint64_t{64} * 1024;

// Set once by startProgramLog, before any other thread starts.
bool standardErrorAtStart = true;

// The log beside the executable, where it is written when it can be.
std::optional<std::string> logBesideProgram() {
  Result<std::string> exe = executablePath();
  if (!exe.ok()) return std::nullopt;
  return joinPath(directoryOf(exe.value()), kLogName);
}

void appendToProgramLog(const std::string& line) {
  // One line at a time, so that one caller's emptying never cuts into
  // another's line.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (std::optional<std::string> beside = logBesideProgram(); beside && !appendToFile(*beside, line, kLogLimit)) {
    return;
  }
  if (Result<std::string> own = userStateDirectory("portal-login"); own.ok()) {
    (void)appendToFile(joinPath(own.value(), kLogName), line, kLogLimit);
  }
}

}  // namespace

void startProgramLog() { standardErrorAtStart = settleStandardStreams(); }

void reportLine(std::string_view message) {
  if (standardErrorAtStart) {
    logLine(message);
  } else {
    appendToProgramLog(timeStampedLine(message));
  }
}

std::optional<std::string> programLogFile() {
  if (standardErrorAtStart) return std::nullopt;
  std::optional<std::string> beside = logBesideProgram();
  if (beside && !nothingAt(*beside)) return beside;
  Result<std::string> own = userStateDirectory("portal-login");
  if (!own.ok()) return beside;
  return joinPath(own.value(), kLogName);
}

}  // namespace portal
