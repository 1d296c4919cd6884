#include "platform/file_replace.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <utility>

#include "platform/fd_posix.h"
#include "platform/path.h"
#include "platform/system_message.h"

namespace portal {

namespace {

// A fresh file beside `path`, opened for writing; O_EXCL makes it ours alone
// even where others may create files in the folder. Owner-only files start
// at 0600 so that the bytes are never readable by others, not even briefly.
Fd createBeside(const std::string& path, bool ownerOnly, std::string& tempPath) {
  const std::string folder = directoryOf(path);
  const std::string name = path.substr(path.rfind('/') + 1);
  std::mt19937 random(std::random_device{}());
  // A name already taken only means another try; anything else is final.
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = joinPath(folder, "." + name + "." + std::to_string(random()));
    Fd file;
    do {
      file =
          Fd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerOnly ? 0600 : 0666));
    } while (file.get() < 0 && errno == EINTR);
    if (file.get() >= 0 || errno != EEXIST) return file;
  }
  return Fd();
}

Error writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error::make(systemMessage(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The bytes written out and on the disk. The umask may have taken bits from
// the mode it was created with; an owner-only file gets exactly 0600.
Error fill(Fd file, std::string_view bytes, bool ownerOnly) {
  if (Error error = writeAll(file.get(), bytes)) return error;
  if (ownerOnly && ::fchmod(file.get(), 0600) != 0) return Error::make(systemMessage(errno));
  int synced;
  do {
    synced = ::fsync(file.get());
  } while (synced != 0 && errno == EINTR);
  if (synced != 0) return Error::make(systemMessage(errno));
  // Some file systems report a failed write only when the file is closed.
  if (::close(file.release()) != 0 && errno != EINTR) return Error::make(systemMessage(errno));
  return {};
}

}  // namespace

Error replaceFile(const std::string& path, std::string_view bytes, bool ownerOnly) {
  std::string tempPath;
  Fd file = createBeside(path, ownerOnly, tempPath);
  if (file.get() < 0) {
    const int code = errno;
    return Error::make("cannot write in " + directoryOf(path) + ": " + systemMessage(code));
  }
  if (Error error = fill(std::move(file), bytes, ownerOnly)) {
    ::unlink(tempPath.c_str());
    return Error::make("write " + path + ": " + error.text());
  }
  // rename takes the name itself: a link at `path` is replaced, not followed.
  if (::rename(tempPath.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(tempPath.c_str());
    return Error::make("replace " + path + ": " + systemMessage(code));
  }
  // The new name is on the disk once the folder is; a folder that cannot be
  // synced (some file systems refuse) still holds the whole new file.
  const Fd folder(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) (void)::fsync(folder.get());
  return {};
}

}  // namespace portal
