#include "platform/runtime_dir_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"

namespace portal {

std::optional<std::string> runtimeDirectory() {
  std::optional<std::string> runtime = environmentVariable("XDG_RUNTIME_DIR");
  if (!runtime || !runtime->starts_with('/')) return std::nullopt;
  // A trailing slash would make lstat look through a link.
  while (runtime->size() > 1 && runtime->ends_with('/')) runtime->pop_back();
  struct stat status {};
  if (::lstat(runtime->c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  return runtime;
}

}  // namespace portal
