#pragma once
// Quality switch and refresh: the stream is restarted in place. A quality
// switch first rewrites the per-launch configuration file, which the new
// controller reads; on completion the shell is told the new quality; on
// failure the file is rolled back and the previous stream is brought back,
// so the quality shown, the file and the running stream always agree.
// Everything here runs on the user-interface thread; statuses and first
// frames of other threads arrive as queued events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmora::app::stream_window_host {

struct AppState;
struct WindowState;

bool RequestQualitySwitch(AppState& state);
bool RequestRefresh(AppState& state, const wchar_t* reason);
bool RequestStreamSwitch(AppState& state, const wchar_t* reason, std::optional<bool> target,
                         std::optional<bool> previous, std::optional<std::int64_t> device_id);

// use_pro_token from the configuration file, unless a quality switch with a
// target runs.
void SyncUseProFromConfig(AppState& state);

bool IsSwitchInProgress(const AppState& state);
bool IsQualitySwitchInProgress(const AppState& state);
bool IsRefreshInProgress(const AppState& state);
bool DisplayedUsePro(const AppState& state);

// The watchdog's tick; false when no switch runs (the timer can stop).
bool CheckSwitchTimeouts(AppState& state);
void OnSwitchStartResult(AppState& state, bool started);

// Any thread: hand a status or first frame of the primary to the switch.
void NoteSwitchControllerStatus(AppState& state, std::uint64_t generation, int status_kind);
void NoteSwitchFirstFrame(AppState& state, std::uint64_t generation, std::uint64_t frame_id);
// User-interface thread, from the queued events above.
void OnSwitchControllerStatus(AppState& state, std::uint64_t generation, int status_kind);
void OnSwitchFirstFrame(AppState& state, std::uint64_t generation, std::uint64_t frame_id);

void AbortSwitchForShutdown(AppState& state, const wchar_t* reason);
void AbortStreamSwitch(AppState& state, const wchar_t* reason, const wchar_t* user_text);
void UpdateSwitchStatus(AppState& state);
void LogStreamSwitch(const std::shared_ptr<WindowState>& window_state, std::uint64_t request_id,
                     const std::wstring& text);
// A failed switch left the stream down: bring the previous one back once no
// preparation runs.
void TryRestoreStream(AppState& state);

inline constexpr int kSwitchTimerIntervalMs = 100;

}  // namespace velmora::app::stream_window_host
