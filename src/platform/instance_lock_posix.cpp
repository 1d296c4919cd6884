#include "platform/instance_lock.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_posix.h"
#include "platform/path.h"
#include "platform/runtime_dir_posix.h"
#include "platform/state_dir.h"
#include "platform/system_message.h"

namespace portal {

struct InstanceLock::Held {
  Fd file;
};

InstanceLock::InstanceLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

namespace {

// This machine's name, fit for a file name.
Result<std::string> hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return Error::make("gethostname: " + systemMessage(errno));
  std::string fit = name;
  for (char& c : fit) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!plain) c = '_';
  }
  return fit;
}

// The runtime directory is the user's own, on this machine, and lives as
// long as the user's sessions, which is what a lock needs.
Result<std::string> lockPath(const std::string& name) {
  if (std::optional<std::string> runtime = runtimeDirectory()) return joinPath(*runtime, name + ".lock");
  // The state folder is in the home, which several machines may share over
  // the network; a lock there holds only for the machine it names.
  Result<std::string> folder = userStateDirectory("portal-login");
  if (!folder.ok()) return folder.error();
  Result<std::string> host = hostName();
  if (!host.ok()) return host.error();
  return joinPath(folder.value(), name + "@" + host.value() + ".lock");
}

}  // namespace

Result<std::optional<InstanceLock>> takeInstanceLock(const std::string& name) {
  Result<std::string> found = lockPath(name);
  if (!found.ok()) return found.error();
  const std::string& path = found.value();
  Fd file;
  do {
    // A planted link must not make us create or lock some other file.
    file = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  } while (file.get() < 0 && errno == EINTR);
  if (file.get() < 0) return Error::make("open " + path + ": " + systemMessage(errno));
  // Nor may a file someone else placed there: holding it would lock them
  // out, or let them lock us out.
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return Error::make("stat " + path + ": " + systemMessage(errno));
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    return Error::make(path + ": not a regular file of this user");
  }
  int locked;
  do {
    locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) return std::optional<InstanceLock>();
    return Error::make("lock " + path + ": " + systemMessage(errno));
  }
  return std::optional<InstanceLock>(
      InstanceLock(std::make_unique<InstanceLock::Held>(InstanceLock::Held{std::move(file)})));
}

}  // namespace portal
