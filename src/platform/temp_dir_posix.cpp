#include "platform/temp_dir.h"

#include <cerrno>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "platform/environment.h"
#include "platform/path.h"
#include "platform/system_message.h"

namespace portal {

Result<std::string> systemTempDirectory() {
  std::optional<std::string> dir = environmentVariable("TMPDIR");
  if (!dir || dir->empty()) return std::string("/tmp");
  return *dir;
}

Result<std::string> makeTempDirectory(std::string_view prefix) {
  const std::string parent = systemTempDirectory().value();
  std::mt19937 random(std::random_device{}());
  // A name already taken only means another try; anything else is final.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string path = joinPath(parent, std::string(prefix) + std::to_string(random()));
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return Error::make("mkdir " + path + ": " + systemMessage(errno));
  }
  return Error::make("mkdir " + parent + ": no unused name for a temporary directory");
}

Error removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Error::make("remove " + path + ": " + ec.message());
  return Error();
}

}  // namespace portal
