#include "platform/instance_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <initializer_list>

#include "platform/environment.h"
#include "platform/fd_posix.h"
#include "platform/path.h"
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

// Creates each missing folder of `path` below `base`, readable by the user alone.
Error makeFolders(const std::string& base, std::initializer_list<const char*> names, std::string& path) {
  path = base;
  for (const char* name : names) {
    path = joinPath(path, name);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error::make("mkdir " + path + ": " + systemMessage(errno));
    }
  }
  return Error();
}

Result<std::string> lockFolder() {
  // The runtime directory is the user's own and lives as long as the user's
  // sessions, which is what a lock needs.
  if (auto runtime = environmentVariable("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) return *runtime;
  auto home = environmentVariable("HOME");
  if (!home || home->empty()) return Error::make("neither XDG_RUNTIME_DIR nor HOME is set");
  std::string folder;
  if (Error err = makeFolders(*home, {".local", "state", "portal-login"}, folder)) return err;
  return folder;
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
