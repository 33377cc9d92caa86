#pragma once

// Whether the display the environment names can be reached, asked before the toolkit is
// loaded: Qt aborts the process when no display it tries answers. X11 is asked through the
// X client library (loaded only for the question), Wayland by connecting to the compositor's
// socket. Without the library to ask, an X display counts as reachable.

#include <optional>
#include <string>

namespace mevaro {

struct DisplayProbe {
  bool x11 = false;      // DISPLAY names an X server that accepts a connection
  bool wayland = false;  // WAYLAND_DISPLAY names a compositor socket that accepts one
  // The displays named, for the line that says why there is no icon (":0", "wayland-0").
  std::string named;
};

DisplayProbe probeDisplays();

}  // namespace mevaro
