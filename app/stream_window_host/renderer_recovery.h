#pragma once
// What the host does when a draw fails in a way the presenter marks for
// recovery: first it resets the presenter and goes on; when the failure
// comes back before any draw succeeds and the OpenGL context was lost, it
// starts a fresh copy of itself and hands the window over; otherwise it
// gives the video path up (the renderer fuse). A relaunched copy, or a host
// under a guarded smoke test, never relaunches.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmora::app::stream_window_host {

struct AppState;
struct WindowState;

enum class RecoveryAction { kFuse, kReset, kRelaunch };

// The failure text that marks a lost OpenGL context.
inline constexpr wchar_t kRelaunchTrigger[] = L"gl_context_lost";

RecoveryAction DecideRecoveryAction(bool smoke_test, bool reset_attempted, bool relaunch_started,
                                    std::int32_t relaunch_attempt, const std::wstring& reason);

// Render thread.
void DecideRendererRecovery(AppState& state, const std::shared_ptr<WindowState>& window_state,
                            const std::wstring& reason, std::uint64_t frame_id);

// "Local\VelmoraStreamWindowReady_<pid>_<ms>"; the cleanup hand-over event
// uses the cleanup prefix the shell uses.
std::string MakeRelaunchReadyEventName();
std::string MakeRelaunchHandoverEventName();

// The copy's command line (without the executable).
std::vector<std::string> RelaunchArguments(const AppState& state, const std::string& ready_event,
                                           const std::string& handover_event);

// Starts the copy (its pid in *child) and waits at most `limit` for its
// ready event. True when the copy is up; a copy that did not come up in time
// is ended.
bool RelaunchStreamWindowHost(AppState& state, const std::shared_ptr<WindowState>& window_state,
                              const std::string& executable, int limit_ms = 5000, pid_t* child = nullptr);

}  // namespace velmora::app::stream_window_host
