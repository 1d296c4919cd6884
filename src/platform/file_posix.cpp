#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fd_posix.h"
#include "platform/file_rules.h"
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

Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
  Fd file;
  do {
    // Without blocking: opening a FIFO would otherwise wait for a writer.
    file = Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  } while (file.get() < 0 && errno == EINTR);
  if (file.get() < 0) {
    const int code = errno;
    // ELOOP also stands for too many links on the way to the file.
    struct stat status {};
    if (code == ELOOP && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      return Error::make(path + " is a link, not a file");
    }
    return Error::make("open " + path + ": " + systemMessage(code));
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return Error::make("read " + path + ": " + systemMessage(errno));
  if (!S_ISREG(status.st_mode)) return Error::make(path + " is not a regular file");
  if (static_cast<std::uint64_t>(status.st_size) > maxBytes) return fileTooLarge(path, maxBytes);

  // One byte past the limit is enough to tell a file that grew meanwhile.
  std::string contents;
  char buffer[16384];
  while (contents.size() <= maxBytes) {
    const std::size_t wanted = std::min(sizeof buffer, maxBytes + 1 - contents.size());
    const ssize_t got = ::read(file.get(), buffer, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::make("read " + path + ": " + systemMessage(errno));
    }
    if (got == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  return fileTooLarge(path, maxBytes);
}

Error appendToFile(const std::string& path, std::string_view text, std::uint64_t restartPast) {
  Fd file;
  do {
    file = Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  } while (file.get() < 0 && errno == EINTR);
  if (file.get() < 0) return Error::make("open " + path + ": " + systemMessage(errno));

  struct stat status {};
  if (::fstat(file.get(), &status) == 0) {
    // A log made before, or by hand, may be readable by others; one that
    // is someone else's is theirs to set.
    if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) != 0) {
      (void)::fchmod(file.get(), 0600);  // a file that keeps its mode still takes the line
    }
    if (static_cast<std::uint64_t>(status.st_size) > restartPast) {
      (void)::ftruncate(file.get(), 0);  // a file that cannot be emptied still takes the line
    }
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

bool nothingAt(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace portal
