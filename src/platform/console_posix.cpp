#include "platform/console.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace portal {

bool settleStandardStreams() {
  const bool errorExists = ::fcntl(STDERR_FILENO, F_GETFD) != -1;
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (::fcntl(stream, F_GETFD) != -1) continue;
    // The lowest free number is this one, as those below are open by now.
    // Not closed on exec: it is a standard stream like any other.
    const int nullDevice = ::open("/dev/null", O_RDWR);
    if (nullDevice > STDERR_FILENO) ::close(nullDevice);
  }
  return errorExists;
}

namespace {

void writeAll(int stream, std::string_view utf8) {
  while (!utf8.empty()) {
    const ssize_t written = ::write(stream, utf8.data(), utf8.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report that a standard stream failed
    }
    utf8.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void writeStandardError(std::string_view utf8) { writeAll(STDERR_FILENO, utf8); }

void writeStandardOutput(std::string_view utf8) { writeAll(STDOUT_FILENO, utf8); }

bool outputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool errorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace portal
