/*
 * Reads and appends through raw descriptors, retrying calls that a signal interrupts and putting
 * the step and path into each error. An append opens the file, empties it if it has grown too
 * long, then writes until all the text is out.
 */
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_posix.h"
#include "platform/system_message.h"

namespace portal {

Result<std::string> readWholeFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::make("open " + path + ": " + systemMessage(errno));

  std::string contents;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      const int code = errno;
      ::close(fd);
      return Error::make("read " + path + ": " + systemMessage(code));
    }
    if (got == 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return contents;
}

Error appendToFile(const std::string& path, std::string_view text, std::uint64_t restartPast) {
  Fd file;
  do {
    // O_APPEND puts each write at the current end, even after others have written or the file was
    // emptied. The mode counts only when the file is created.
    file = Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  } while (file.get() < 0 && errno == EINTR);
  if (file.get() < 0) return Error::make("open " + path + ": " + systemMessage(errno));

  struct stat status {};
  // If the size cannot be read, the text is appended without emptying.
  if (::fstat(file.get(), &status) == 0 && static_cast<std::uint64_t>(status.st_size) > restartPast) {
    (void)::ftruncate(file.get(), 0);  // a file that cannot be emptied still takes the line
  }
  while (!text.empty()) {
    const ssize_t written = ::write(file.get(), text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error::make("write " + path + ": " + systemMessage(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace portal
