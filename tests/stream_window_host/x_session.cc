#include "tests/stream_window_host/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <thread>

namespace velmora::app::stream_window_host::testing {
namespace {

std::optional<long> WindowPid(Display* display, Window window) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &data) !=
          Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<long> pid;
  if (items == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
  XFree(data);
  return pid;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int Image::Count(const ScreenRect& area, Rgb colour, int tolerance) const {
  int count = 0;
  for (int y = std::max(0, area.y); y < std::min(height_, area.y + area.height); ++y) {
    for (int x = std::max(0, area.x); x < std::min(width_, area.x + area.width); ++x) {
      const Rgb pixel = At(x, y);
      if (std::abs(pixel.red - colour.red) <= tolerance && std::abs(pixel.green - colour.green) <= tolerance &&
          std::abs(pixel.blue - colour.blue) <= tolerance) {
        ++count;
      }
    }
  }
  return count;
}

XSession::XSession() : display_(XOpenDisplay(nullptr)) {}

XSession::~XSession() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void XSession::Sync() { XSync(display_, False); }

std::vector<unsigned long> XSession::Windows(pid_t pid) {
  std::vector<unsigned long> windows;
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return windows;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (WindowPid(display_, children[i]) == pid) windows.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return windows;
}

std::optional<unsigned long> XSession::WaitForWindow(pid_t pid, const std::string& title_prefix,
                                                     std::chrono::milliseconds limit) {
  std::optional<unsigned long> found;
  WaitUntil(
      [&] {
        for (const unsigned long window : Windows(pid)) {
          if (title_prefix.empty() || Title(window).rfind(title_prefix, 0) == 0) {
            found = window;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

std::optional<ScreenRect> XSession::Geometry(unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return ScreenRect{x, y, attributes.width, attributes.height};
}

std::string XSession::Title(unsigned long window) {
  const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display_, window, name, 0, 1024, False, utf8, &type, &format, &items, &left, &data) ==
          Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  return title;
}

void XSession::Resize(unsigned long window, int width, int height) {
  XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  Sync();
}

void XSession::Focus(unsigned long window) {
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  Sync();
}

void XSession::FocusNowhere() {
  XSetInputFocus(display_, None, RevertToNone, CurrentTime);
  Sync();
}

void XSession::MoveTo(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  Sync();
}

void XSession::Button(bool press) {
  XTestFakeButtonEvent(display_, 1, press ? True : False, CurrentTime);
  Sync();
}

void XSession::Click(int x, int y) {
  MoveTo(x, y);
  Button(true);
  Button(false);
}

void XSession::Key(const std::string& keysym, bool press) {
  const KeySym symbol = XStringToKeysym(keysym.c_str());
  const KeyCode code = XKeysymToKeycode(display_, symbol);
  XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
  Sync();
}

bool XSession::AddKeysym(const std::string& keysym) {
  KeySym symbol = XStringToKeysym(keysym.c_str());
  if (symbol == NoSymbol) return false;
  if (XKeysymToKeycode(display_, symbol) != 0) return true;
  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(display_, &min_code, &max_code);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  if (map == nullptr) return false;
  int free_code = 0;
  for (int code = max_code; code >= min_code && free_code == 0; --code) {
    bool empty = true;
    for (int i = 0; i < per_code; ++i) empty = empty && map[(code - min_code) * per_code + i] == NoSymbol;
    if (empty) free_code = code;
  }
  XFree(map);
  if (free_code == 0) return false;
  XChangeKeyboardMapping(display_, free_code, 1, &symbol, 1);
  Sync();
  // Xlib keeps its own copy of the mapping until it sees the notice.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
  }
  return XKeysymToKeycode(display_, symbol) != 0;
}

void XSession::Tap(const std::string& keysym) {
  Key(keysym, true);
  Key(keysym, false);
}

void XSession::Type(const std::string& ascii) {
  for (const char c : ascii) {
    const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    if (upper) Key("Shift_L", true);
    Tap(std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c)))));
    if (upper) Key("Shift_L", false);
  }
}

void XSession::FillRoot(Rgb colour) {
  const Window root = DefaultRootWindow(display_);
  XSetWindowBackground(display_, root,
                       (static_cast<unsigned long>(colour.red) << 16) | (colour.green << 8) | colour.blue);
  XClearWindow(display_, root);
  Sync();
}

Image XSession::Grab(const ScreenRect& area) {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<Rgb> pixels;
  pixels.reserve(static_cast<size_t>(area.width) * area.height);
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const unsigned long value = XGetPixel(image, x, y);
      pixels.push_back(Rgb{static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                           static_cast<int>(value & 0xFF)});
    }
  }
  XDestroyImage(image);
  return Image(area.width, area.height, std::move(pixels));
}

}  // namespace velmora::app::stream_window_host::testing
