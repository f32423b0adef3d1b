#include "app/shell/logic/window_hit_test.h"

#include "app/shell/logic/list_scrolling.h"
#include "app/shell/logic/shell_dpi.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {

WindowHit HitTestShellWindow(const ShellState& state, std::int32_t x, std::int32_t y, std::int32_t w,
                             std::int32_t h) {
  const std::int32_t b = ScaleForDpi(8, LayoutScaleDpi(state));
  if (x < b && y < b) return WindowHit::kTopLeft;
  if (y < b && x >= w - b) return WindowHit::kTopRight;
  if (y >= h - b && x < b) return WindowHit::kBottomLeft;
  if (y < b) return WindowHit::kTop;
  if (x < b) return WindowHit::kLeft;
  if (x >= w - b) return y >= h - b ? WindowHit::kBottomRight : WindowHit::kRight;
  if (y >= h - b) return WindowHit::kBottom;
  const ShellFrameRects& f = state.frame;
  if (f.close_button_rect.Contains(x, y) || f.minimise_button_rect.Contains(x, y)) return WindowHit::kClient;
  if (f.caption_rect.Contains(x, y)) return WindowHit::kCaption;
  return WindowHit::kClient;
}

std::int32_t HitTestDeviceCard(const ShellState& state, std::int32_t x, std::int32_t y,
                               const CardControlTest& on_card_control) {
  if (!IsDevicePageShown(state) || !state.device_viewport_rect.Contains(x, y)) return -1;
  const auto& list = state.card_rects_by_device.empty() ? state.preview_rects_by_device : state.card_rects_by_device;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].Contains(x, y)) continue;
    const auto index = static_cast<std::int32_t>(i);
    if (on_card_control && on_card_control(index, x, y)) return -1;
    return index;
  }
  return -1;
}

}  // namespace velmora::app
