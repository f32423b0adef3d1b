// Windows that come and go on the X display, as popups and other programs'
// windows do, with one window that stays: the whole-program scripts must
// find that one while the others vanish under their search.
//   window_churn [--target <name> --after <ms>] [--burst <ms>] [--quiet <ms>]
// The target, shown after <ms>, carries <name> (UTF-8) and this process's
// id; the program runs until it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

void ShowTarget(Display* display, const std::string& name) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 200, 120, 0, 0, 0);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  const int length = static_cast<int>(name.size());
  XChangeProperty(display, window, XA_WM_NAME, utf8, 8, PropModeReplace, bytes, length);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace, bytes,
                  length);
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(display, window);
  XSync(display, False);
}

// A burst maps and destroys batches of windows as fast as the server takes
// them, so that a tree walk during it meets windows that have gone; the
// quiet spell after it has none but the target.
void Burst(Display* display, std::chrono::milliseconds length) {
  std::vector<Window> batch(20);
  const auto end = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < end) {
    for (Window& window : batch) {
      window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
      XMapWindow(display, window);
    }
    XFlush(display);
    for (const Window window : batch) XDestroyWindow(display, window);
    XFlush(display);
  }
  XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
  std::string target;
  auto after = 0ms;
  auto burst = 2000ms;
  auto quiet = 1000ms;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--target") target = argv[i + 1];
    if (flag == "--after") after = std::chrono::milliseconds(std::stol(argv[i + 1]));
    if (flag == "--burst") burst = std::chrono::milliseconds(std::stol(argv[i + 1]));
    if (flag == "--quiet") quiet = std::chrono::milliseconds(std::stol(argv[i + 1]));
  }
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "window_churn: no X display\n");
    return 1;
  }
  const auto target_at = std::chrono::steady_clock::now() + after;
  bool target_shown = target.empty();
  for (;;) {
    if (!target_shown && std::chrono::steady_clock::now() >= target_at) {
      ShowTarget(display.get(), target);
      target_shown = true;
    }
    Burst(display.get(), burst);
    std::this_thread::sleep_for(quiet);
  }
}
