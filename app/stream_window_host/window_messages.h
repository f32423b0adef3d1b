#pragma once
// The window's side of the host: what its close, the smoke-test timer and
// each queued host event do. User-interface thread only.

namespace velmora::app::stream_window_host {

struct AppState;
class HostEvent;

void DispatchHostEvent(AppState& state, HostEvent& event);
void HandleStatusRepaint(AppState& state);
// The shell's close, the title bar's close button, the take-over notice,
// the renderer fuse or a relaunch.
void HandleWindowClose(AppState& state);
void HandleSmokeTestTimer(AppState& state);

}  // namespace velmora::app::stream_window_host
