#pragma once
// The tests' hands and eyes on the X server the device window runs on: find
// a process's window, click, press keys, resize, and read pixels back, all
// through the X server as a user's input and the screen would.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace velmora::app::stream_window_host::testing {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
};

class Image {
 public:
  Image() = default;
  Image(int width, int height, std::vector<Rgb> pixels) : width_(width), height_(height), pixels_(std::move(pixels)) {}
  int width() const { return width_; }
  int height() const { return height_; }
  Rgb At(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  // Pixels within `tolerance` of the colour in the rectangle.
  int Count(const ScreenRect& area, Rgb colour, int tolerance) const;
  bool Empty() const { return pixels_.empty(); }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Rgb> pixels_;
};

class XSession {
 public:
  XSession();  // the display of $DISPLAY
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The first viewable top-level window of the process whose name starts
  // with `title_prefix` (empty: any), waiting at most `limit`.
  std::optional<unsigned long> WaitForWindow(pid_t pid, const std::string& title_prefix,
                                             std::chrono::milliseconds limit);
  // Every viewable top-level window of the process, bottom first.
  std::vector<unsigned long> Windows(pid_t pid);
  std::optional<ScreenRect> Geometry(unsigned long window);
  std::string Title(unsigned long window);
  void Resize(unsigned long window, int width, int height);
  void Focus(unsigned long window);
  // The keyboard goes nowhere, as when another application took it.
  void FocusNowhere();

  void MoveTo(int x, int y);
  void Button(bool press);
  void Click(int x, int y);
  // A key by its X keysym name ("a", "Return", "Control_L").
  void Key(const std::string& keysym, bool press);
  void Tap(const std::string& keysym);
  // Puts a keysym the keyboard lacks (a dead key) on an unused key.
  bool AddKeysym(const std::string& keysym);
  // Taps with Shift for capitals.
  void Type(const std::string& ascii);

  Image Grab(const ScreenRect& area);
  // Paints the desktop behind every window in one colour.
  void FillRoot(Rgb colour);

 private:
  void Sync();
  Display* display_ = nullptr;
};

// Polls `done` every 20 ms until it holds or `limit` passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace velmora::app::stream_window_host::testing
