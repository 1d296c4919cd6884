#include "platform/executable_path.h"

#include <cerrno>
#include <unistd.h>

#include <vector>

#include "platform/system_message.h"

namespace portal {

Result<std::string> executablePath() {
  // readlink does not say whether it truncated; a result that fills the
  // whole buffer might have been cut, so the buffer grows until it does not.
  std::vector<char> buffer(1024);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return Error::make(systemMessage(errno));
    if (static_cast<std::size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() + 1024);
  }
}

}  // namespace portal
