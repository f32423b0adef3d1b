#pragma once
// Every line of a stream window host goes through HostLog: into the shared
// log of the shell and every host (through the foundation's log, so lines
// stay whole and the file rotates) and into the frame-trace log beside the
// executable. Line breaks in a message are flattened first, so a remote text
// can never forge a line of its own.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/stream_window_host/window_state.h"

namespace velmora::app::stream_window_host {

// Nothing happens for an empty pointer. Callable from any thread.
void HostLog(const std::shared_ptr<WindowState>& state, std::wstring_view message);
void HostLogIfPresent(const std::shared_ptr<WindowState>& state, const std::optional<std::wstring>& message);
// For callers that hold `state.state_mutex` already.
void WriteHostLogLineLocked(WindowState& state, std::wstring_view message);

// A line per render pass is a diagnostic: the presenter writes its pass lines
// only when VYKRTC_D3D12_VERBOSE_STEADY_STATE begins with T, Y, t, y or 1.
bool PerPassRenderLogRequested();

// Every carriage return and line feed becomes a blank.
std::wstring FlattenLineBreaks(std::wstring_view text);

// <logs>/velmora_controller_app.log of the install root.
std::wstring HostLogFilePath();
// A log sink for that path that also copies every line to the frame-trace log.
std::shared_ptr<ShellLogState> MakeHostLogSink(std::wstring path);

}  // namespace velmora::app::stream_window_host
