#pragma once
// The device window's geometry as pure functions of the work area, the DPI,
// the frame size and the current rectangle: rotation and orientation, the
// frame-fitted window, whether a new frame needs a resize, the bar sizes and
// the resize border. Sizes are device-independent pixels (96 per inch)
// scaled by the DPI; rectangles exclude their right and bottom edges.
//
// The window is one frameless top-level: its video area (the presenters'
// client area) on the left, with the title bar over its top band, and the
// side bar's column beside it. The column is the window's only "frame": a
// client size becomes a window size by adding it (AdjustRectForWindow).

#include <cstdint>
#include <optional>

namespace velmora::app::stream_window_host {

struct HostRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const HostRect&) const = default;
};

struct FrameSize {
  int width = 0;
  int height = 0;
  bool operator==(const FrameSize&) const = default;
};

// MulDiv(value, dpi, 96), rounding halves away from zero; dpi 0 reads as 96.
int ScaleForDpi(int value, int dpi);

int NormalizeRotation(int rotation);  // 0, 90, 180 or 270
FrameSize OrientedFrameSize(int width, int height, int rotation);
bool IsLandscapeFrame(int width, int height, int rotation);  // a square is portrait
FrameSize DefaultClientSize(bool landscape);                 // proportions only

int TitleBarHeight(int dpi);  // 42
int SideBarWidth(int dpi);    // 46
int BarOverlap(int dpi);      // 5
int TitleBarBand(int dpi);    // 42 - 5: the picture's top inset
int BarCornerEllipse(int dpi);  // 13: the bars' rounded outer corners

// Where a computation happens: the work area of the window's monitor and
// the DPI there.
struct ScreenFacts {
  HostRect work_area;
  int dpi = 96;
};

// The window rectangle at (0, 0) for a video area of that size.
HostRect AdjustRectForWindow(int client_width, int client_height, int dpi);
// The video area of a window of that size.
FrameSize VideoAreaSize(int window_width, int window_height, int dpi);

HostRect FitWindowRectInWorkArea(const HostRect& work, int client_width, int client_height, int extra_height,
                                 int dpi);
HostRect ComputeWindowRectForFrame(const ScreenFacts& screen, int frame_width, int frame_height);
HostRect InitialWindowRect(const ScreenFacts& screen, bool landscape);
std::optional<HostRect> FrameFittedWindowRect(const ScreenFacts& screen, int width, int height, int rotation);

// True when the edges or sizes differ by more than 12 DIP.
bool RectsDiffer(const HostRect& current, const HostRect& planned, int dpi);

struct AppliedFrameGeometry {
  int width = 0;
  int height = 0;
  int rotation = 0;
};

struct WindowResizePlan {
  bool resize = false;
  int rotation = 0;
  std::optional<HostRect> rect;
};

// `current` is the window's rectangle when there is a window; a plan made
// without one only says whether a resize is due.
WindowResizePlan PlanWindowResizeForFrame(const ScreenFacts& screen, const std::optional<HostRect>& current,
                                          const AppliedFrameGeometry& applied, int width, int height,
                                          int rotation);

// The resize border of the window: which edges a point (relative to the
// window's top-left corner) grabs.
enum class ResizeEdge { kNone, kTopLeft, kTopRight, kBottomLeft, kBottomRight, kLeft, kRight, kTop, kBottom };
ResizeEdge HitTestResizeBorder(int window_width, int window_height, int x, int y, int dpi);

// The three areas of a window with that video area, in window coordinates.
HostRect TitleBarRect(int video_width, int dpi);
HostRect SideBarRect(int video_width, int video_height, int dpi);

}  // namespace velmora::app::stream_window_host
