#include "platform/executable_lookup.h"

#include <cerrno>
#include <sys/stat.h>

#include "core/format.h"
#include "platform/environment.h"
#include "platform/path.h"
#include "platform/path_rules.h"
#include "platform/system_message.h"

namespace portal {

namespace {

// Success when `path` is a regular file with an execute bit; otherwise why not.
Error checkExecutable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Error::make(systemMessage(errno));
  if (S_ISDIR(info.st_mode)) return Error::make(systemMessage(EISDIR));
  if (!S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0) return Error::make(systemMessage(EACCES));
  return Error();
}

Error lookupError(std::string_view name, std::string_view why) {
  return Error::make("exec: " + quote(name) + ": " + std::string(why));
}

}  // namespace

Result<std::string> lookupExecutable(std::string_view name) {
  const std::string file(name);
  if (file.find('/') != std::string::npos) {
    if (Error err = checkExecutable(file)) return lookupError(name, err.text());
    return file;
  }

  bool foundRelative = false;
  if (!file.empty()) {
    const std::string path = environmentVariable("PATH").value_or("");
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = path.find(':', start);
      const std::string_view entry = std::string_view(path).substr(start, end == std::string::npos ? end : end - start);
      // An empty entry stands for the current directory.
      const std::string dir = entry.empty() ? std::string(".") : std::string(entry);
      const std::string candidate = joinPath(dir, file);
      if (!checkExecutable(candidate)) {
        // A program found through a relative entry depends on where we were
        // started from, which makes it easy to plant; such a match is refused.
        if (posix_path::isAbsolute(candidate)) return candidate;
        foundRelative = true;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  if (foundRelative) return lookupError(name, "cannot run executable found relative to current directory");
  return lookupError(name, "executable file not found in $PATH");
}

}  // namespace portal
