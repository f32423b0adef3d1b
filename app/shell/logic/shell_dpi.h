#pragma once
// DPI of the main window and the reduced layout DPI that lets the sign-in
// page and the dashboard shrink into a window smaller than their design
// size. The window's DPI is 96 times the screen's device-pixel ratio. The
// toolkit places widgets in logical pixels, so the layout and the painters
// scale DIP values with LayoutScaleDpi: at a ratio of 1 and an unreduced
// layout that is 96, and every DIP value is that many logical pixels.

#include <cstdint>

#include "app/shell_state/shell_rect.h"

namespace velmora::app {

struct ShellState;

inline constexpr std::int32_t kDashboardClientWidth = 1220;
inline constexpr std::int32_t kDashboardClientHeight = 820;
inline constexpr std::int32_t kSignInClientWidth = 430;
inline constexpr std::int32_t kSignInClientHeight = 720;

// 96 × the device-pixel ratio, rounded; 96 for a ratio of 0 or less.
std::uint32_t DpiForDevicePixelRatio(double ratio);

// The window for a view: the design size at `dpi` (plus the frame), shrunk to
// the work area less its margins (28 DIP each side across, 24 down) but not
// below the view's smallest size, centred on the work area.
ShellRect ComputeShellWindowRect(const ShellRect& work_area, bool dashboard, std::uint32_t dpi,
                                 std::int32_t frame_width = 0, std::int32_t frame_height = 0);

// The layout DPI for a client of that size in device pixels at `dpi`: the
// design size's scale shrunk to fit (on the dashboard only the part above
// 100 % shrinks), never below 96 nor above `dpi`.
std::uint32_t ComputeFittedLayoutDpi(std::int32_t client_width, std::int32_t client_height, bool dashboard,
                                     std::uint32_t dpi);

// The DPI at which DIP values become the window's logical pixels.
std::int32_t LayoutScaleDpi(const ShellState& state);
// The same for the sign-in edits, whose text never shrinks below the
// screen's scale.
std::int32_t EditScaleDpi(const ShellState& state);

}  // namespace velmora::app
