#pragma once
// The ordered end of a host after its message loop: stop everything, tell
// the next host the device session is gone (the cleanup event), then tell
// the shell the window is closed (the close notice, then the close event).
// Every wait is bounded, so a hung call never keeps the handshake back.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace velmora::app::stream_window_host {

struct AppState;
struct WindowState;

// How long the controllers together may take to stop, and how long each
// thread may take to end, before the shutdown goes on without them.
inline constexpr std::chrono::milliseconds kControllerStopBound{5000};
inline constexpr std::chrono::milliseconds kThreadJoinBound{3000};

// True when everything ended in time (a normal return is then safe).
bool ShutdownHost(AppState& state, const std::shared_ptr<WindowState>& window_state, bool fast);

// Runs every job on a thread of its own and waits at most `bound` for all of
// them; true when all ended. Jobs still running are left behind (detached).
bool RunInParallelWithin(std::vector<std::function<void()>> jobs, std::chrono::milliseconds bound);

// Joins a thread that should end on its own, waiting at most `bound`; true
// when it ended. The thread is handed whole to a helper that joins it, so on
// a time-out only the helper is left behind and `thread` is empty either way.
bool JoinWithin(std::thread& thread, std::chrono::milliseconds bound);

}  // namespace velmora::app::stream_window_host
