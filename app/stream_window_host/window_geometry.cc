#include "app/stream_window_host/window_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmora::app::stream_window_host {
namespace {

constexpr double kPortraitHeightShare = 0.88;
constexpr double kLandscapeHeightShare = 0.72;
constexpr int kMinTargetHeight = 560;
constexpr int kMinTargetWidth = 320;
constexpr int kWorkAreaMargin = 48;
constexpr int kMinAvailableHeight = 180;
constexpr int kResizeTolerance = 12;
constexpr int kResizeBorder = 5;
constexpr int kSideBarFallbackHeight = 200;

int Round(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

int ScaleForDpi(int value, int dpi) {
  if (dpi == 0) dpi = 96;
  const long long product = static_cast<long long>(value) * dpi;
  const long long half = 48;
  return static_cast<int>(product >= 0 ? (product + half) / 96 : -((-product + half) / 96));
}

int NormalizeRotation(int rotation) {
  int r = rotation % 360;
  if (r < 0) r += 360;
  return (r == 90 || r == 180 || r == 270) ? r : 0;
}

FrameSize OrientedFrameSize(int width, int height, int rotation) {
  const int r = NormalizeRotation(rotation);
  if (r == 90 || r == 270) return {height, width};
  return {width, height};
}

bool IsLandscapeFrame(int width, int height, int rotation) {
  const FrameSize oriented = OrientedFrameSize(width, height, rotation);
  return oriented.width > oriented.height;
}

FrameSize DefaultClientSize(bool landscape) { return landscape ? FrameSize{768, 432} : FrameSize{432, 768}; }

int TitleBarHeight(int dpi) { return ScaleForDpi(42, dpi); }
int SideBarWidth(int dpi) { return ScaleForDpi(46, dpi); }
int BarOverlap(int dpi) { return ScaleForDpi(5, dpi); }
int TitleBarBand(int dpi) { return std::max(0, TitleBarHeight(dpi) - BarOverlap(dpi)); }
int BarCornerEllipse(int dpi) { return ScaleForDpi(13, dpi); }

HostRect AdjustRectForWindow(int client_width, int client_height, int dpi) {
  return {0, 0, client_width + SideBarWidth(dpi) - BarOverlap(dpi), client_height};
}

FrameSize VideoAreaSize(int window_width, int window_height, int dpi) {
  return {std::max(0, window_width - (SideBarWidth(dpi) - BarOverlap(dpi))), window_height};
}

HostRect FitWindowRectInWorkArea(const HostRect& work, int client_width, int client_height, int extra_height,
                                 int dpi) {
  const int margin = ScaleForDpi(kWorkAreaMargin, dpi);
  const int available_width = std::max(ScaleForDpi(kMinTargetWidth, dpi), work.width() - 2 * margin);
  const int available_height = std::max(ScaleForDpi(kMinAvailableHeight, dpi), work.height() - 2 * margin);
  const int extra = std::max(extra_height, 0);
  const int width1 = std::max(client_width, 1);
  const int height1 = std::max(client_height, 1);
  double scale = 1.0;
  if (width1 > available_width || height1 + extra > available_height) {
    scale = std::min(static_cast<double>(available_width) / width1,
                     static_cast<double>(std::max(1, available_height - extra)) / height1);
  }
  scale = scale <= 0 ? 1.0 : std::min(scale, 1.0);
  const int final_width = std::max(ScaleForDpi(kMinTargetWidth, dpi), Round(client_width * scale));
  const int final_height = std::max(ScaleForDpi(kMinAvailableHeight, dpi), extra + Round(client_height * scale));
  const HostRect window = AdjustRectForWindow(final_width, final_height, dpi);
  const int left = work.left + std::max(0, (work.width() - window.width()) / 2);
  const int top = work.top + std::max(0, (work.height() - window.height()) / 2);
  return {left, top, left + window.width(), top + window.height()};
}

HostRect ComputeWindowRectForFrame(const ScreenFacts& screen, int frame_width, int frame_height) {
  const double share = frame_width > frame_height ? kLandscapeHeightShare : kPortraitHeightShare;
  const int height = std::max(Round(screen.work_area.height() * share), ScaleForDpi(kMinTargetHeight, screen.dpi));
  const int width = std::max(Round(static_cast<double>(height) * frame_width / frame_height),
                             ScaleForDpi(kMinTargetWidth, screen.dpi));
  return FitWindowRectInWorkArea(screen.work_area, width, height, TitleBarBand(screen.dpi), screen.dpi);
}

HostRect InitialWindowRect(const ScreenFacts& screen, bool landscape) {
  const FrameSize size = DefaultClientSize(landscape);
  return ComputeWindowRectForFrame(screen, size.width, size.height);
}

std::optional<HostRect> FrameFittedWindowRect(const ScreenFacts& screen, int width, int height, int rotation) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const FrameSize oriented = OrientedFrameSize(width, height, rotation);
  if (oriented.width <= 0 || oriented.height <= 0) return std::nullopt;
  return ComputeWindowRectForFrame(screen, oriented.width, oriented.height);
}

bool RectsDiffer(const HostRect& current, const HostRect& planned, int dpi) {
  const int tolerance = ScaleForDpi(kResizeTolerance, dpi);
  return std::abs(current.left - planned.left) > tolerance || std::abs(current.top - planned.top) > tolerance ||
         std::abs(current.width() - planned.width()) > tolerance ||
         std::abs(current.height() - planned.height()) > tolerance;
}

WindowResizePlan PlanWindowResizeForFrame(const ScreenFacts& screen, const std::optional<HostRect>& current,
                                          const AppliedFrameGeometry& applied, int width, int height,
                                          int rotation) {
  WindowResizePlan plan;
  plan.rotation = NormalizeRotation(rotation);
  if (width <= 0 || height <= 0) return plan;
  const FrameSize oriented = OrientedFrameSize(width, height, rotation);
  if (applied.width > 0 && applied.height > 0) {
    // A change of size alone never resizes the window; only orientation.
    if (IsLandscapeFrame(width, height, rotation) == IsLandscapeFrame(applied.width, applied.height, applied.rotation)) {
      return plan;
    }
    plan.resize = true;
    if (oriented.width <= 0 || oriented.height <= 0) return plan;
    plan.rect = ComputeWindowRectForFrame(screen, oriented.width, oriented.height);
    if (current && !RectsDiffer(*current, *plan.rect, screen.dpi)) plan.resize = false;
    return plan;
  }
  // The first window is portrait already: only a landscape first frame moves it.
  if (oriented.width > 0 && oriented.height > 0 && oriented.height < oriented.width) {
    plan.resize = true;
    plan.rect = ComputeWindowRectForFrame(screen, oriented.width, oriented.height);
  }
  return plan;
}

ResizeEdge HitTestResizeBorder(int window_width, int window_height, int x, int y, int dpi) {
  const int border = ScaleForDpi(kResizeBorder, dpi);
  const bool left = x < border;
  const bool top = y < border;
  const bool right = x >= window_width - border;
  const bool bottom = y >= window_height - border;
  if (left && top) return ResizeEdge::kTopLeft;
  if (top && right) return ResizeEdge::kTopRight;
  if (left && bottom) return ResizeEdge::kBottomLeft;
  if (right && bottom) return ResizeEdge::kBottomRight;
  if (left) return ResizeEdge::kLeft;
  if (right) return ResizeEdge::kRight;
  if (top) return ResizeEdge::kTop;
  if (bottom) return ResizeEdge::kBottom;
  return ResizeEdge::kNone;
}

HostRect TitleBarRect(int video_width, int dpi) {
  return {0, 0, video_width + SideBarWidth(dpi) - BarOverlap(dpi), TitleBarHeight(dpi)};
}

HostRect SideBarRect(int video_width, int video_height, int dpi) {
  const int top = TitleBarHeight(dpi) - 1;
  int bottom = video_height;
  if (bottom <= top) bottom = top + ScaleForDpi(kSideBarFallbackHeight, dpi);
  const int left = video_width - BarOverlap(dpi);
  return {left, top, left + SideBarWidth(dpi), bottom};
}

}  // namespace velmora::app::stream_window_host
