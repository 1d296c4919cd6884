#include "core/logger.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace portal {

namespace {

std::string timeHeader() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

void writeThroughStdio(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::atomic<LogOutput> output{writeThroughStdio};

}  // namespace

void setLogOutput(LogOutput newOutput) { output.store(newOutput); }

std::string timeStampedLine(std::string_view message) {
  std::string line = timeHeader();
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void logLine(std::string_view message) {
  static std::mutex mutex;
  const std::string line = timeStampedLine(message);
  std::lock_guard lock(mutex);
  output.load()(line);
}

void logError(std::string_view message) {
  std::string text = "ERROR: ";
  text.append(message);
  logLine(text);
}

}  // namespace portal
