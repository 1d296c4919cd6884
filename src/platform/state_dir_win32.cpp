#include "platform/state_dir.h"

#include <windows.h>

#include "platform/environment.h"
#include "platform/path.h"
#include "platform/system_message.h"
#include "platform/utf16.h"

namespace portal {

Result<std::string> userConfigDirectory(std::string_view name, bool make) {
  const auto base = environmentVariable("LOCALAPPDATA");
  if (!base || base->empty()) return Error::make("LOCALAPPDATA is not set");
  // A folder there inherits the profile's permissions: the user's alone.
  const std::string dir = joinPath(*base, name);
  if (make && !CreateDirectoryW(toWide(dir).c_str(), nullptr)) {
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return Error::make("mkdir " + dir + ": " + systemMessage(code));
  }
  return dir;
}

Result<std::string> userStateDirectory(std::string_view name) { return userConfigDirectory(name, true); }

}  // namespace portal
