#include "platform/console.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace portal {

bool standardErrorExists() { return ::fcntl(STDERR_FILENO, F_GETFD) != -1; }

void writeStandardError(std::string_view utf8) {
  while (!utf8.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, utf8.data(), utf8.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report that standard error failed
    }
    utf8.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace portal
