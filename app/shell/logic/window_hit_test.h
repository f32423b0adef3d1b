#pragma once
// What lies under a point of the main window: the resize border, the
// self-drawn title bar, a device card.

#include <cstdint>
#include <functional>

namespace velmora::app {

struct ShellState;

enum class WindowHit {
  kClient,
  kCaption,
  kLeft,
  kRight,
  kTop,
  kBottom,
  kTopLeft,
  kTopRight,
  kBottomLeft,
  kBottomRight,
};

// (x, y) relative to the window's top-left corner, the window w × h. The
// border is 8 DIP; the caption buttons stay client so that they get their
// clicks.
WindowHit HitTestShellWindow(const ShellState& state, std::int32_t x, std::int32_t y, std::int32_t w,
                             std::int32_t h);

// Whether a point over card `index` lies on one of the card's own controls
// (its menu button or its actionable badge), which the card handles itself.
using CardControlTest = std::function<bool(std::int32_t index, std::int32_t x, std::int32_t y)>;

// The device index of the card under a client point of the device page, or
// -1 (also over a card's own control).
std::int32_t HitTestDeviceCard(const ShellState& state, std::int32_t x, std::int32_t y,
                               const CardControlTest& on_card_control);

}  // namespace velmora::app
