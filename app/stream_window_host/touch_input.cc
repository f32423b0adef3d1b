#include "app/stream_window_host/touch_input.h"

#include <string>

#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/host_events.h"
#include "app/stream_window_host/video_window.h"

namespace velmora::app::stream_window_host {
namespace {

bool SendTouchAndMirror(AppState& state, const std::string& action, const presenters::VideoPointMapping& point,
                        double pressure, int buttons) {
  const bool sent = state.controller && state.controller->SendTouch(action, -1, point.x, point.y, pressure, buttons,
                                                                    point.width, point.height);
  // The "up" closes a touch whose "down" the group got: it goes to the group
  // even when the primary device no longer takes it (its channel dropped
  // during the drag), or every group device keeps a finger down.
  if (sent || action == "up") state.group.MirrorTouch(action, -1, point.x, point.y, pressure, buttons);
  return sent;
}

std::optional<presenters::VideoPointMapping> MapPoint(AppState& state, int x, int y, bool clamp) {
  if (state.window == nullptr) return std::nullopt;
  return MapClientPointToVideo(state, state.window->VideoAreaDeviceRect(), x, y, clamp);
}

}  // namespace

std::optional<presenters::VideoPointMapping> MapClientPointToVideo(AppState& state, const presenters::PixelRect& client,
                                                                   int x, int y, bool clamp) {
  const presenters::ContentInsets insets{0, state.content_inset_top.load(), 0, 0};
  const presenters::PixelRect content =
      presenters::ContentRect(client, insets, presenters::ContentRectRule::kWholeClientWhenEmpty);
  if (content.width() <= 0 || content.height() <= 0) return std::nullopt;
  int width = 0;
  int height = 0;
  {
    std::lock_guard lock(state.frame_geometry_mutex);
    width = state.shown_width;
    height = state.shown_height;
  }
  // Mapped against the picture on screen (not the newest decoded frame,
  // which may wait for the window to turn), over the rectangle it fills.
  if (width <= 0 || height <= 0) return std::nullopt;
  const presenters::VideoPointMapping mapping =
      presenters::MapPointToVideoRect(content, width, height, 0, x, y, clamp, /*stretch=*/true);
  if (!mapping.valid) return std::nullopt;
  return mapping;
}

void HandleVideoMouseDown(AppState& state, int x, int y) {
  if (!state.controller || !state.presenter || IsStoppingOrVideoDisabled(state)) return;
  const auto point = MapPoint(state, x, y, /*clamp=*/false);
  if (!point) return;  // on the bars beside the picture, or before a frame is shown
  if (!SendTouchAndMirror(state, "down", *point, 1.0, 1)) return;
  if (state.window != nullptr) state.window->FocusVideo();
  state.touch_down = true;
  state.last_touch_point = point;
}

void HandleVideoMouseMove(AppState& state, int x, int y) {
  if (!state.controller || !state.presenter || !state.touch_down || IsStoppingOrVideoDisabled(state)) return;
  const auto point = MapPoint(state, x, y, /*clamp=*/true);
  if (!point) return;
  if (SendTouchAndMirror(state, "move", *point, 1.0, 1)) state.last_touch_point = point;
}

void HandleVideoMouseUp(AppState& state, int x, int y) {
  if (!IsStoppingOrVideoDisabled(state) && state.presenter && state.touch_down) {
    if (const auto point = MapPoint(state, x, y, /*clamp=*/true)) state.last_touch_point = point;
  }
  ReleaseTouchPointer(state);
}

void HandleVideoCaptureChanged(AppState& state) { ReleaseTouchPointer(state); }

void ReleaseTouchPointer(AppState& state) {
  if (state.touch_down && state.last_touch_point) SendTouchAndMirror(state, "up", *state.last_touch_point, 0.0, 0);
  state.touch_down = false;
  state.last_touch_point.reset();
  state.keyboard.ClearPendingSurrogate();
}

}  // namespace velmora::app::stream_window_host
