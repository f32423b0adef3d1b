#pragma once
// The H.265 decoder that the preferred decoder factory hands to WebRTC. It
// decodes with FFmpeg's "hevc" decoder (one thread, so that a picture
// leaves as soon as its access unit is decoded; VA-API where chosen),
// scans every access unit itself for the picture's metadata and reference
// facts, and delivers each picture in the FFmpeg frame it was decoded into.

#include <api/video_codecs/video_decoder.h>

#include <memory>
#include <string>

#include "vykrtc/decoder_debug_state.h"
#include "vykrtc/h265/backend_kind.h"

namespace vykrtc::internal {

// `device_path` is the VA-API render node the probe found (empty: FFmpeg's
// default); unused by the software back end.
std::unique_ptr<webrtc::VideoDecoder> CreateSystemH265Decoder(
    PlatformH265BackendKind kind, std::string device_path,
    std::shared_ptr<PlatformH265DecoderDebugState> debug_state,
    std::shared_ptr<PlatformVideoInteropState> interop_state);

// The implementation name every back end reports.
inline constexpr const char* kSystemH265DecoderName = "vykrtc_windows_system_h265_stub";

}  // namespace vykrtc::internal
