#include "platform/temp_dir.h"

#include <windows.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "platform/path.h"
#include "platform/system_message.h"
#include "platform/utf16.h"

namespace portal {

Result<std::string> systemTempDirectory() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return Error::make("GetTempPath: " + systemMessage(GetLastError()));
    if (length < buffer.size()) return fromWide(std::wstring_view(buffer.data(), length));
    buffer.resize(length + 1);
  }
}

Result<std::string> makeTempDirectory(std::string_view prefix) {
  Result<std::string> parent = systemTempDirectory();
  if (!parent.ok()) return parent.error();
  std::mt19937 random(std::random_device{}());
  // A name already taken only means another try; anything else is final.
  // The new directory inherits the temporary directory's access list, which
  // lies in the user's profile and admits only that user.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string path = joinPath(parent.value(), std::string(prefix) + std::to_string(random()));
    if (CreateDirectoryW(toWide(path).c_str(), nullptr)) return path;
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return Error::make("mkdir " + path + ": " + systemMessage(code));
  }
  return Error::make("mkdir " + parent.value() + ": no unused name for a temporary directory");
}

Error removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(toWide(path)), ec);
  if (ec) return Error::make("remove " + path + ": " + ec.message());
  return Error();
}

}  // namespace portal
