#include "core/logger.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace portal {

namespace {

void writeThroughStdio(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::atomic<LogOutput> output{writeThroughStdio};

}  // namespace

void setLogOutput(LogOutput newOutput) { output.store(newOutput); }

std::string localTimeText(std::time_t when, const char* format) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &when);
#else
  localtime_r(&when, &local);
#endif
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

std::string timeStampedLine(std::string_view message) {
  std::string line = localTimeText(std::time(nullptr), "%Y/%m/%d %H:%M:%S ");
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
