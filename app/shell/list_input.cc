#include "app/shell/list_input.h"

#include "app/shell/click_routing.h"
#include "app/shell/logic/device_selection.h"
#include "app/shell/logic/list_scrolling.h"
#include "app/shell/logic/page_layouts.h"
#include "app/shell/logic/shell_dpi.h"
#include "app/shell/logic/window_hit_test.h"
#include "app/shell/shell_view.h"
#include "app/shell/shell_window.h"

namespace velmora::app {
namespace {

ScrollHooks HooksFor(ShellWindow* window, ShellState* state) {
  ScrollHooks hooks;
  hooks.now = [window] { return window->NowMs(); };
  hooks.set_offset = [window, state](std::int32_t offset) { return SetDeviceListScrollOffset(window, state, offset); };
  hooks.arm_timer = [window] { window->SetShellTimer(kSmoothScrollTimer, kSmoothScrollTickMs); };
  hooks.kill_timer = [window] { window->KillShellTimer(kSmoothScrollTimer); };
  return hooks;
}

std::int32_t CardUnder(ShellWindow* window, const ShellState& state, std::int32_t x, std::int32_t y) {
  const ThumbnailWall& wall = window->thumbnail_wall();
  return HitTestDeviceCard(state, x, y, [&](std::int32_t index, std::int32_t px, std::int32_t py) {
    if (!IsValidDeviceIndex(state, index)) return false;
    const auto i = static_cast<std::size_t>(index);
    if (i >= state.preview_rects_by_device.size() || state.preview_rects_by_device[i].IsEmpty()) return false;
    return wall.HitTestCardControl(state, index, px, py);
  });
}

}  // namespace

bool HandleDeviceCardClick(QWidget* widget, ShellState* state, std::int32_t x, std::int32_t y) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return false;
  const std::int32_t index = CardUnder(window, *state, x, y);
  if (index < 0) return false;
  if (state->multi_select) {
    state->primary_index = index;
    if (ToggleDeviceSelectionAt(state, index)) {
      SyncShellControls(window, state);
      window->thumbnail_wall().RelayoutCards(*window, *state);
    }
    return true;
  }
  SelectDeviceAt(window, state, index, SyncShellControls);
  OpenOrSwitchControlWindow(window, state);
  return true;
}

bool IsPointOffDeviceCard(QWidget* widget, const ShellState* state, std::int32_t x, std::int32_t y) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return true;
  return CardUnder(window, *state, x, y) < 0;
}

bool SetDeviceListScrollOffset(QWidget* widget, ShellState* state, std::int32_t offset) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || !IsDevicePageShown(*state)) return false;
  offset = std::clamp(offset, 0, std::max(state->device_list_scroll.maximum, 0));
  if (offset == state->device_list_scroll.offset) return true;
  const std::int32_t before = state->device_list_scroll.offset;
  state->device_list_scroll.offset = offset;
  RelayoutDeviceList(LayoutScaleDpi(*state), state);
  if (state->device_list_scroll.offset == before) return true;
  window->thumbnail_wall().RelayoutCards(*window, *state);
  if (QWidget* viewport = window->thumbnail_wall().Viewport()) viewport->repaint();
  const ShellRect& track = state->frame.scroll_track_rect;
  if (track.Width() > 0 && track.Height() > 0) window->repaint(track.left, track.top, track.Width(), track.Height());
  return true;
}

bool BeginScrollbarPress(QWidget* widget, ShellState* state, std::int32_t x, std::int32_t y) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || !IsDevicePageShown(*state)) return false;
  if (!state->frame.scroll_track_rect.Contains(x, y) || state->device_list_scroll.maximum <= 0) return false;
  StopSmoothScroll(window, state);
  const ShellRect& thumb = state->frame.scroll_thumb_rect;
  if (!thumb.Contains(x, y)) {
    SetDeviceListScrollOffset(window, state, ScrollOffsetFromTrackY(*state, y - thumb.Height() / 2));
    return true;
  }
  state->list_drag.active = true;
  state->list_drag.grab_y = y;
  state->list_drag.grab_offset = state->device_list_scroll.offset;
  window->grabMouse();
  return true;
}

bool OnScrollbarMouseMove(QWidget* widget, ShellState* state, std::int32_t y) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || !state->list_drag.active) return false;
  SetDeviceListScrollOffset(window, state, ScrollOffsetForThumbDrag(*state, y));
  return true;
}

bool EndScrollbarDrag(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || !state->list_drag.active) return false;
  state->list_drag.active = false;
  if (QWidget::mouseGrabber() == window) window->releaseMouse();
  return true;
}

bool OnShellCaptureChanged(QWidget* /*window*/, ShellState* state) {
  if (state == nullptr || !state->list_drag.active) return false;
  state->list_drag.active = false;
  return true;
}

bool OnDeviceListWheel(QWidget* widget, ShellState* state, std::int32_t delta, std::int32_t x, std::int32_t y) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || !IsDevicePageShown(*state)) return false;
  if (!state->device_viewport_rect.Contains(x, y) && !state->frame.scroll_track_rect.Contains(x, y)) return false;
  ApplyWheelDelta(*state, delta, LayoutScaleDpi(*state), HooksFor(window, state));
  return true;
}

void SmoothScrollTo(QWidget* widget, ShellState* state, std::int32_t target) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  SmoothScrollTo(*state, target, HooksFor(window, state));
}

void StepSmoothScroll(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  StepSmoothScroll(*state, HooksFor(window, state));
}

void StopSmoothScroll(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  StopSmoothScroll(*state, HooksFor(window, state));
}

}  // namespace velmora::app
