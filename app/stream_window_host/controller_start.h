#pragma once
// Starting the primary device's controller session and connecting it to the
// window. Its callbacks run on the session's threads: they log, submit frames
// and post to the user-interface thread, and do nothing once their
// generation is no longer current (a switch replaced the controller).

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "app/controller_session/controller_session.h"

namespace velmora::app::stream_window_host {

struct AppState;
struct WindowState;

// The start message: the render thread and the primary controller, unless
// the host is stopping. Tells a running switch how the start went. A start
// posted for an earlier controller generation (the delayed start, overtaken
// by a switch that installed and started a controller of its own) is dropped.
void HandleControllerStartMessage(AppState& state, std::uint64_t generation);
bool StartPrimaryController(AppState& state, std::string config_path);
void StartRenderThread(AppState& state);
// Moves the render thread out of the state, for the caller to join.
std::thread TakeRenderThread(AppState& state);
bool StartControllerSession(AppState& state);
ControllerSessionCallbacks BuildControllerCallbacks(AppState& state, std::uint64_t generation);
bool IsCurrentCallbackGeneration(const AppState* state, std::uint64_t generation);
void ShowControllerStartFailure(AppState& state);

// The one way the host's shutdown starts; the flag and the wake-ups act
// once. User-interface thread: the primary controller is asked to stop too.
void RequestHostStop(AppState& state);
// The same from another thread (the render thread), which must not touch the
// controller: a switch may be moving it. The controller's stop is owed to the
// next RequestHostStop on the user-interface thread (the close that follows,
// or the shutdown).
void RequestHostStopOffUiThread(AppState& state);

// "[desktop] session_id=... session_type=... display=... wayland_display=..."
std::wstring DescribeDesktopSession();

}  // namespace velmora::app::stream_window_host
