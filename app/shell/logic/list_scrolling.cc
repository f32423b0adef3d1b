#include "app/shell/logic/list_scrolling.h"

#include <algorithm>
#include <cmath>

#include "app/shell/logic/shell_layout.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

std::int32_t TrackTravel(const ShellState& state) {
  return state.frame.scroll_track_rect.Height() - state.frame.scroll_thumb_rect.Height();
}

bool Animating(const ShellState& state) { return state.list_wheel.animation_start_tick != 0; }

}  // namespace

bool IsDevicePageShown(const ShellState& state) {
  return state.active_view == kDashboardView && IsDevicePage(state.active_page);
}

std::int32_t ScrollOffsetFromTrackY(const ShellState& state, std::int32_t y) {
  const std::int32_t travel = TrackTravel(state);
  const std::int32_t maximum = state.device_list_scroll.maximum;
  if (travel <= 0 || maximum <= 0) return 0;
  const std::int32_t top = state.frame.scroll_track_rect.top;
  return MulDiv(std::clamp(y, top, top + travel) - top, maximum, travel);
}

std::int32_t ScrollOffsetForThumbDrag(const ShellState& state, std::int32_t y) {
  const std::int32_t travel = TrackTravel(state);
  const std::int32_t maximum = state.device_list_scroll.maximum;
  if (travel <= 0 || maximum <= 0) return state.list_drag.grab_offset;
  return state.list_drag.grab_offset + MulDiv(y - state.list_drag.grab_y, maximum, travel);
}

std::int32_t SmoothScrollPosition(const ListWheelState& wheel, std::uint64_t now) {
  const std::uint64_t t = now - wheel.animation_start_tick;
  if (t >= kSmoothScrollMs) return wheel.animation_to;
  const double x = static_cast<double>(t) / static_cast<double>(kSmoothScrollMs);
  const double s = x * x * (3.0 - 2.0 * x);
  const double position = wheel.animation_from + s * (wheel.animation_to - wheel.animation_from);
  return static_cast<std::int32_t>(std::lround(position));
}

void StopSmoothScroll(ShellState& state, const ScrollHooks& hooks) {
  state.list_wheel.animation_start_tick = 0;
  hooks.kill_timer();
}

void SmoothScrollTo(ShellState& state, std::int32_t target, const ScrollHooks& hooks) {
  if (!IsDevicePageShown(state)) return;
  const std::uint64_t now = hooks.now();
  target = std::clamp(target, 0, std::max(state.device_list_scroll.maximum, 0));
  std::int32_t current = state.device_list_scroll.offset;
  const bool animating = Animating(state);
  if (animating) {
    current = SmoothScrollPosition(state.list_wheel, now);
    hooks.set_offset(current);
  }
  if (target == current && !animating) return;
  if (target - current >= -2 && target - current <= 2) {
    StopSmoothScroll(state, hooks);
    hooks.set_offset(target);
    return;
  }
  state.list_wheel.animation_from = current;
  state.list_wheel.animation_to = target;
  state.list_wheel.animation_start_tick = now;
  hooks.arm_timer();
}

void StepSmoothScroll(ShellState& state, const ScrollHooks& hooks) {
  if (!Animating(state)) {
    hooks.kill_timer();
    return;
  }
  const std::uint64_t now = hooks.now();
  std::int32_t position = state.list_wheel.animation_to;
  if (now - state.list_wheel.animation_start_tick < kSmoothScrollMs) {
    position = SmoothScrollPosition(state.list_wheel, now);
  } else {
    StopSmoothScroll(state, hooks);
  }
  hooks.set_offset(position);
}

void ApplyWheelDelta(ShellState& state, std::int32_t delta, std::int32_t dpi, const ScrollHooks& hooks) {
  if (delta == 0) return;
  ListWheelState& wheel = state.list_wheel;
  wheel.delta_remainder += delta;
  const std::int32_t per_notch = ScaleForDpi(96, dpi);
  const std::int32_t pixels = MulDiv(wheel.delta_remainder, per_notch, 120);
  if (pixels == 0) return;
  wheel.delta_remainder += MulDiv(-pixels, 120, per_notch);
  const std::int32_t base = Animating(state) ? wheel.animation_to : state.device_list_scroll.offset;
  const std::int32_t target = base - pixels;
  if (delta > -120 && delta < 120) {
    StopSmoothScroll(state, hooks);
    hooks.set_offset(target);
  } else {
    SmoothScrollTo(state, target, hooks);
  }
}

}  // namespace velmora::app
