#pragma once

namespace portal {

// Whether there is a desktop to show a browser's window on: on Linux an X
// display or a Wayland compositor named in the environment (DISPLAY or
// WAYLAND_DISPLAY, not empty); on Windows there always is. Any thread.
bool displayAvailable();

}  // namespace portal
