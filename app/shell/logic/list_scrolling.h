#pragma once
// Scrolling of the device page's card grid: the scroll bar's track and
// thumb, the wheel (96 DIP a notch, fractions kept for the next turn) and the
// 90 ms ease-in-out of whole notches. The window supplies the clock, the
// 16 ms timer and the offset change (which relays out the grid and repaints).

#include <cstdint>
#include <functional>

namespace velmora::app {

struct ShellState;
struct ListWheelState;

inline constexpr std::uint64_t kSmoothScrollMs = 90;
inline constexpr int kSmoothScrollTickMs = 16;

struct ScrollHooks {
  std::function<std::uint64_t()> now;              // monotonic milliseconds, above 0
  std::function<bool(std::int32_t)> set_offset;    // SetDeviceListScrollOffset
  std::function<void()> arm_timer;                 // (re)starts the 16 ms timer
  std::function<void()> kill_timer;
};

// True when the dashboard shows the device page.
bool IsDevicePageShown(const ShellState& state);

// The offset that puts the thumb's top at `y` on the track; 0 when nothing
// can scroll.
std::int32_t ScrollOffsetFromTrackY(const ShellState& state, std::int32_t y);
// The offset while the thumb is dragged to `y`; the drag's start offset when
// nothing can scroll.
std::int32_t ScrollOffsetForThumbDrag(const ShellState& state, std::int32_t y);

// The animated position at `now`: smoothstep from `animation_from` to
// `animation_to` over 90 ms, rounded half away from zero.
std::int32_t SmoothScrollPosition(const ListWheelState& wheel, std::uint64_t now);

void StopSmoothScroll(ShellState& state, const ScrollHooks& hooks);
void SmoothScrollTo(ShellState& state, std::int32_t target, const ScrollHooks& hooks);
void StepSmoothScroll(ShellState& state, const ScrollHooks& hooks);

// One wheel message over the grid or its track (delta: 120 a notch, up is
// positive). Whole notches animate; finer deltas scroll at once.
void ApplyWheelDelta(ShellState& state, std::int32_t delta, std::int32_t dpi, const ScrollHooks& hooks);

}  // namespace velmora::app
