#pragma once
// The render thread: sleeps until a frame is submitted (or the drawable
// changes, or the host stops), then draws the newest frame and keeps drawing
// while frames are pending, counting every attempt in the playback
// statistics. A failure the presenter marks for recovery goes to the
// renderer recovery; a failed wait blows the renderer fuse.

#include <memory>


namespace velmora::app::stream_window_host {

struct AppState;
struct WindowState;

void RenderThreadMain(AppState& state, std::shared_ptr<WindowState> window_state);
// One draw; the render result's code, or 1 when nothing could be drawn.
int RenderOnce(AppState& state, const std::shared_ptr<WindowState>& window_state);

}  // namespace velmora::app::stream_window_host
