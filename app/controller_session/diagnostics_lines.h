#pragma once
// Single-line key=value reports of the media runtime, the H.265 decoder and
// the session, published as diagnostics events and written to the host log.

#include <string>
#include <vector>

#include "app/controller_session/frame_statistics.h"
#include "app/controller_session/session_observer_impl.h"
#include "vykrtc/runtime.h"
#include "vykrtc/session.h"

namespace velmora::app {

std::wstring FormatDecoderDirectStatsLine(const vykrtc::RuntimeDiagnostics& diagnostics);
std::wstring FormatDecoderDirectKeyStatsLine(const vykrtc::RuntimeDiagnostics& diagnostics);
std::wstring FormatDecoderStatusLine(const vykrtc::RuntimeDiagnostics& diagnostics,
                                     const SessionObserverSnapshot& observer,
                                     const VideoSinkSnapshot& sink, const vykrtc::SessionStats& stats,
                                     bool first_frame, const std::wstring& recv_fps,
                                     const std::wstring& decode_fps);
// The last three events, oldest first, joined by "||".
std::wstring JoinRecentEvents(const std::vector<std::string>& events);

}  // namespace velmora::app
