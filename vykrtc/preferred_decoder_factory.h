#pragma once
// The one video decoder factory of a runtime: WebRTC's built-in decoders and,
// when a back end was chosen, "H265" made by our own decoder.

#include <api/video_codecs/video_decoder_factory.h>

#include <memory>
#include <string>

#include "vykrtc/decoder_debug_state.h"
#include "vykrtc/h265/backend_kind.h"
#include "vykrtc/runtime_records.h"

namespace vykrtc::internal {

// What the factory tells the runtime about itself.
struct DecoderBackendSetup {
  std::string video_factory_name = "builtin";
  bool platform_h265_available = false;
  std::string platform_h265_backend = "none";
  std::string platform_h265_diagnostics = "unprobed";
  PlatformProbeReport probe_report;
  std::shared_ptr<PlatformH265DecoderDebugState> decoder_debug;
  std::shared_ptr<PlatformVideoInteropState> interop;
};

class PreferredVideoDecoderFactory : public webrtc::VideoDecoderFactory {
 public:
  PreferredVideoDecoderFactory(std::unique_ptr<webrtc::VideoDecoderFactory> internal_factory, bool h265_enabled,
                               PlatformH265BackendKind backend_kind, std::string device_path,
                               std::shared_ptr<PlatformH265DecoderDebugState> debug_state,
                               std::shared_ptr<PlatformVideoInteropState> interop_state);

  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
  CodecSupport QueryCodecSupport(const webrtc::SdpVideoFormat& format, bool reference_scaling) const override;
  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(const webrtc::SdpVideoFormat& format) override;

 private:
  const std::unique_ptr<webrtc::VideoDecoderFactory> internal_factory_;
  const bool h265_enabled_;
  const PlatformH265BackendKind backend_kind_;
  const std::string device_path_;
  const std::shared_ptr<PlatformH265DecoderDebugState> debug_state_;
  const std::shared_ptr<PlatformVideoInteropState> interop_state_;
};

std::unique_ptr<webrtc::VideoDecoderFactory> CreatePreferredVideoDecoderFactory(
    const RuntimeConfig& config, DecoderBackendSetup* setup, std::shared_ptr<PlatformVideoInteropState> interop);

}  // namespace vykrtc::internal
