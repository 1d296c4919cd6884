#pragma once

#include <memory>
#include <optional>

#include "core/error.h"

namespace portal {

// A lock that one process of the user holds at a time, for as long as it
// lives: the system frees it when the process ends, however it ends, so a
// crashed holder leaves nothing to clean up. Not inherited by child
// processes. Move-only; the thread that holds it.
class InstanceLock {
 public:
  struct Held;
  explicit InstanceLock(std::unique_ptr<Held> held);
  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  ~InstanceLock();

 private:
  std::unique_ptr<Held> held_;
};

// Takes the lock called `name` (letters, digits and '-') of this user on
// this machine. Nothing when another process of the user holds it; an error
// when it cannot be made or when someone else has taken its place.
//
// On POSIX it is a file lock on `name`.lock in $XDG_RUNTIME_DIR, when that
// is an absolute path to a real folder of this user's that only this user
// may write to; otherwise on `name`@<host name>.lock in the program's state
// folder in the home, which a network home shares between machines. A link
// in the lock file's place, or a file that is not this user's, is an error
// ("<path>: not a regular file of this user").
//
// On Windows it is the named object Global\`name`-<the user's SID>, which
// only this user (and the system) may open; an object of that name owned by
// another account is an error ("another account holds the lock name
// <object name>"), not another run. Where objects in Global\ cannot be
// made, it is Local\ (the logon session) with the same name and rules.
Result<std::optional<InstanceLock>> takeInstanceLock(const std::string& name);

}  // namespace portal
