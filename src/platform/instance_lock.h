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

// Takes the user's lock called `name` (letters, digits and '-'): on POSIX a
// file lock on `name`.lock in the user's runtime directory ($XDG_RUNTIME_DIR,
// else the program's state folder), on Windows a named object in the user's
// session. Nothing when another process holds it; an error when it cannot
// be made.
Result<std::optional<InstanceLock>> takeInstanceLock(const std::string& name);

}  // namespace portal
