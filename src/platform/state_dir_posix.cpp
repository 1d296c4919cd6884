#include "platform/state_dir.h"

#include <cerrno>
#include <sys/stat.h>

#include "platform/environment.h"
#include "platform/path.h"
#include "platform/system_message.h"

namespace portal {

namespace {

// Makes the absolute `path` and every folder missing above it; folders
// already there stay as they are.
Error makePrivateDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error::make("mkdir " + folder + ": " + systemMessage(errno));
    }
    if (slash == std::string::npos) return Error();
  }
}

}  // namespace

Result<std::string> userConfigDirectory(std::string_view name, bool make) {
  std::string base;
  if (auto config = environmentVariable("XDG_CONFIG_HOME"); config && config->starts_with('/')) {
    base = *config;
  } else if (auto home = environmentVariable("HOME"); home && home->starts_with('/')) {
    base = joinPath(*home, ".config");
  } else {
    return Error::make("neither XDG_CONFIG_HOME nor HOME is an absolute path");
  }
  const std::string dir = joinPath(base, name);
  if (make) {
    if (Error err = makePrivateDirectories(dir)) return err;
  }
  return dir;
}

Result<std::string> userStateDirectory(std::string_view name) {
  std::string base;
  // A relative path in the variable means nothing, and is passed over.
  if (auto state = environmentVariable("XDG_STATE_HOME"); state && state->starts_with('/')) {
    base = *state;
  } else if (auto home = environmentVariable("HOME"); home && home->starts_with('/')) {
    base = joinPath(*home, ".local/state");
  } else {
    return Error::make("neither XDG_STATE_HOME nor HOME is an absolute path");
  }
  const std::string dir = joinPath(base, name);
  if (Error err = makePrivateDirectories(dir)) return err;
  return dir;
}

}  // namespace portal
