#include "platform/file_rules.h"

namespace portal {

Error fileTooLarge(const std::string& path, std::size_t maxBytes) {
  const std::string limit =
      maxBytes % 1024 == 0 ? std::to_string(maxBytes / 1024) + " KiB" : std::to_string(maxBytes) + " bytes";
  return Error::make(path + " is larger than " + limit);
}

}  // namespace portal
