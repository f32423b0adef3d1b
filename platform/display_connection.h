#pragma once
// Whether the display the toolkit is about to open answers. The toolkit
// treats a display it cannot open as a fatal error (an abort, and so a
// crash report); asking first lets a role end with its exit code instead.

#include <string>

namespace velmora::platform {

struct DisplayCheck {
  bool reachable = false;
  // When not reachable: "no_display" (nothing names one) or
  // "display_unreachable".
  std::string reason;
  // What was tried, for the log: "x11=:99 wayland=wayland-0".
  std::string detail;
};

// Reads QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY. A platform that needs
// no display server (offscreen, minimal, ...) is reachable as it stands; for
// X11 an xcb connection and for Wayland a display connection is made and
// closed again. Without a platform named, either server answering will do.
DisplayCheck CheckDisplay();

}  // namespace velmora::platform
