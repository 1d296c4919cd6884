#include "platform/instance_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "platform/environment.h"
#include "platform/fd_posix.h"
#include "platform/path.h"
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

Result<std::string> lockFolder() {
  // The runtime directory is the user's own and lives as long as the user's
  // sessions, which is what a lock needs.
  if (auto runtime = environmentVariable("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) return *runtime;
  return userStateDirectory("portal-login");
}

}  // namespace

Result<std::optional<InstanceLock>> takeInstanceLock(const std::string& name) {
  auto folder = lockFolder();
  if (!folder.ok()) return folder.error();
  const std::string path = joinPath(folder.value(), name + ".lock");
  Fd file;
  do {
    // A planted link must not make us create or lock some other file.
    file = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  } while (file.get() < 0 && errno == EINTR);
  if (file.get() < 0) return Error::make("open " + path + ": " + systemMessage(errno));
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
