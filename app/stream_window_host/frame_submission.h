#pragma once
// Decoded frames on their way to the presenter: each frame is handed to the
// presenter's one-slot mailbox, or parked while the window is about to be
// fitted to a new orientation; the render thread is woken and the window
// asked for a geometry pass or a repaint. Also the renderer fuse, which
// gives the video path up after an unrecoverable failure.

#include <cstdint>
#include <memory>
#include <string>

#include "app/controller_session/controller_presented_frame.h"

namespace velmora::app::stream_window_host {

struct AppState;
struct WindowState;

// On the frame delivery thread.
void SubmitPresentedFrame(AppState& state, const std::shared_ptr<WindowState>& window_state,
                          std::uint64_t generation, ControllerPresentedFrame frame);

// User-interface thread: fits the window to the newest frame's orientation
// and then submits the parked frame.
void HandleFrameGeometryMessage(AppState& state);
void AutoResizeWindowForFrame(AppState& state, int width, int height, int rotation);

// Any thread; acts once until a stream reset clears the video path.
void DisableRendererAfterFailure(AppState& state, const std::shared_ptr<WindowState>& window_state,
                                 const std::wstring& reason);

// Slower submissions than this are logged.
inline constexpr int kSlowSubmitMs = 4;

}  // namespace velmora::app::stream_window_host
