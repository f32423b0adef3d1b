#include "platform/display_connection.h"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

namespace velmora::platform {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool XServerAnswers() {
  xcb_connection_t* connection = ::xcb_connect(nullptr, nullptr);
  // xcb hands back an error object rather than null; it must be freed too.
  const bool answered = connection != nullptr && ::xcb_connection_has_error(connection) == 0;
  if (connection != nullptr) ::xcb_disconnect(connection);
  return answered;
}

bool WaylandServerAnswers() {
  wl_display* display = ::wl_display_connect(nullptr);
  if (display == nullptr) return false;
  ::wl_display_disconnect(display);
  return true;
}

enum class Need { kNone, kX11, kWayland };

// The platform plugins that talk to a display server; the others (offscreen,
// minimal, vnc, eglfs, linuxfb, ...) bring their own or need none.
Need NeedOf(std::string_view platform) {
  const std::string_view name = platform.substr(0, platform.find(':'));
  if (name == "xcb") return Need::kX11;
  if (name.starts_with("wayland")) return Need::kWayland;
  return Need::kNone;
}

std::vector<std::string> SplitPlatforms(const std::string& value) {
  std::vector<std::string> names;
  std::stringstream stream(value);
  for (std::string name; std::getline(stream, name, ';');) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

}  // namespace

DisplayCheck CheckDisplay() {
  const std::string platform = Variable("QT_QPA_PLATFORM");
  const std::string x11 = Variable("DISPLAY");
  const std::string wayland = Variable("WAYLAND_DISPLAY");
  DisplayCheck check;
  check.detail = "x11=" + x11 + " wayland=" + wayland;
  if (!platform.empty()) check.detail = "platform=" + platform + " " + check.detail;

  bool tried_x11 = false;
  bool tried_wayland = false;
  if (platform.empty()) {
    if (x11.empty() && wayland.empty()) {
      check.reason = "no_display";
      return check;
    }
    tried_x11 = !x11.empty();
    tried_wayland = !wayland.empty();
  } else {
    // The toolkit takes the first of a ";" list that starts.
    for (const std::string& name : SplitPlatforms(platform)) {
      switch (NeedOf(name)) {
        case Need::kNone:
          check.reachable = true;
          return check;
        case Need::kX11:
          tried_x11 = true;
          break;
        case Need::kWayland:
          tried_wayland = true;
          break;
      }
    }
  }
  check.reachable = (tried_x11 && XServerAnswers()) || (tried_wayland && WaylandServerAnswers());
  if (!check.reachable) check.reason = "display_unreachable";
  return check;
}

}  // namespace velmora::platform
