#include "platform/display.h"

namespace portal {

// Every interactive logon has a desktop.
bool displayAvailable() { return true; }

}  // namespace portal
