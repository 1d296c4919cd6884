#include "platform/display.h"

#include "platform/environment.h"

namespace portal {

bool displayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const auto value = environmentVariable(name);
    if (value && !value->empty()) return true;
  }
  return false;
}

}  // namespace portal
