#include "testsupport/pipe_output.h"

namespace portal {

std::string readToEnd(PipeReader& reader) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const Result<std::size_t> got = reader.read(buffer, sizeof buffer);
    if (!got.ok() || got.value() == 0) return out;
    out.append(buffer, got.value());
  }
}

}  // namespace portal
