#pragma once
// Taking the old stream down and re-arming the host for a new one, in three
// stages: on the user-interface thread the callbacks' generation moves on,
// input is released and the video path marked disabled; on a preparation
// thread rendering is quiesced, the old controller prepared and finalised
// (or parked when it is not ready) and rendering re-armed; back on the
// user-interface thread the result is taken, the state reset to that of a
// fresh window and the new controller's start posted.

#include <cstdint>
#include <memory>

namespace velmora::app::stream_window_host {

struct AppState;
struct WindowState;

// False, with nothing changed, when a previous preparation still runs.
bool BeginResetStreamState(AppState& state, const wchar_t* reason, std::uint64_t request_id);
bool PrepareThreadBusy(AppState& state);
void JoinPrepareThread(AppState& state);
// The preparation's message: its request id.
void HandleSwitchPrepared(AppState& state, std::uint64_t request_id);

}  // namespace velmora::app::stream_window_host
