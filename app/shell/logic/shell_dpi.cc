#include "app/shell/logic/shell_dpi.h"

#include <algorithm>
#include <cmath>

#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

std::int32_t RoundHalfAway(double value) {
  return static_cast<std::int32_t>(value < 0 ? std::ceil(value - 0.5) : std::floor(value + 0.5));
}

std::uint32_t WindowDpiOf(const ShellState& state) { return state.window_dpi == 0 ? 96 : state.window_dpi; }

}  // namespace

std::uint32_t DpiForDevicePixelRatio(double ratio) {
  if (!(ratio > 0)) return 96;
  return static_cast<std::uint32_t>(std::max(1, RoundHalfAway(96.0 * ratio)));
}

ShellRect ComputeShellWindowRect(const ShellRect& work_area, bool dashboard, std::uint32_t dpi,
                                 std::int32_t frame_width, std::int32_t frame_height) {
  const auto d = static_cast<std::int32_t>(dpi);
  const std::int32_t outer_w =
      ScaleForDpi(dashboard ? kDashboardClientWidth : kSignInClientWidth, d) + frame_width;
  const std::int32_t outer_h =
      ScaleForDpi(dashboard ? kDashboardClientHeight : kSignInClientHeight, d) + frame_height;
  const std::int32_t min_w = ScaleForDpi(dashboard ? 920 : 380, d);
  const std::int32_t min_h = ScaleForDpi(dashboard ? 680 : 620, d);
  const std::int32_t ww = work_area.Width();
  const std::int32_t wh = work_area.Height();
  const std::int32_t max_w = std::max(ww - 2 * ScaleForDpi(28, d), min_w);
  const std::int32_t max_h = std::max(wh - 2 * ScaleForDpi(24, d), min_h);
  const std::int32_t w = std::min(outer_w, max_w);
  const std::int32_t h = std::min(outer_h, max_h);
  const std::int32_t left = work_area.left + (ww - w) / 2;
  const std::int32_t top = work_area.top + (wh - h) / 2;
  return {left, top, left + w, top + h};
}

std::uint32_t ComputeFittedLayoutDpi(std::int32_t client_width, std::int32_t client_height, bool dashboard,
                                     std::uint32_t dpi) {
  const std::uint32_t d = dpi == 0 ? 96 : dpi;
  if (d <= 96) return 96;
  if (client_width <= 0 || client_height <= 0) return dpi;
  const auto di = static_cast<std::int32_t>(d);
  const double dw = ScaleForDpi(dashboard ? kDashboardClientWidth : kSignInClientWidth, di);
  const double dh = ScaleForDpi(dashboard ? kDashboardClientHeight : kSignInClientHeight, di);
  const double f = std::max(0.0, std::min(std::min(client_width / dw, 1.0), std::min(client_height / dh, 1.0)));
  if (f >= 0.999) return dpi;
  const double scale = d / 96.0;
  const double g = dashboard ? ((scale - 1.0) * f + 1.0) * 96.0 : scale * f * 96.0;
  const std::int32_t n = RoundHalfAway(g);
  if (n < 96) return 96;
  return std::min(d, static_cast<std::uint32_t>(n));
}

std::int32_t LayoutScaleDpi(const ShellState& state) {
  const std::uint32_t layout = state.layout_dpi != 0 ? state.layout_dpi : WindowDpiOf(state);
  return MulDiv(static_cast<std::int32_t>(layout), 96, static_cast<std::int32_t>(WindowDpiOf(state)));
}

std::int32_t EditScaleDpi(const ShellState& state) {
  const std::uint32_t layout = state.layout_dpi != 0 ? state.layout_dpi : WindowDpiOf(state);
  const std::uint32_t edit = std::max(layout, WindowDpiOf(state));
  return MulDiv(static_cast<std::int32_t>(edit), 96, static_cast<std::int32_t>(WindowDpiOf(state)));
}

}  // namespace velmora::app
