#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// Replaces (or creates) the file at `path` with `bytes`, whole or not at
// all: the bytes go to a new file in the same folder, which is flushed to
// disk and then moved over `path` in one step, so a crash or a full disk
// leaves either the old file or the new one. With `ownerOnly` the result is
// readable and writable by this user alone from its creation on (on POSIX
// mode 0600; on Windows a protected DACL, which inherits nothing from the
// folder, grants full access to this user and to SYSTEM and to no one
// else), otherwise it is made as any new file (on POSIX the umask decides,
// on Windows the folder's inheritable entries; the old file's permissions
// are not kept). A link at `path` is replaced, never written through. A
// failure leaves `path` as it was and removes the new file. Errors read
// "cannot write in <folder>: <system message>" when no file can be made in
// the folder, else "write <path>: <system message>" or "replace <path>:
// <system message>". Any thread.
Error replaceFile(const std::string& path, std::string_view bytes, bool ownerOnly);

}  // namespace portal
