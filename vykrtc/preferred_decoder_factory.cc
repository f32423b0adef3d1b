#include "vykrtc/preferred_decoder_factory.h"

#include <absl/strings/match.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>

#include "vykrtc/backend_choice.h"
#include "vykrtc/h265/h265_decoder.h"

namespace vykrtc::internal {
namespace {
bool IsH265(const std::string& name) { return absl::EqualsIgnoreCase(name, "H265"); }
}  // namespace

PreferredVideoDecoderFactory::PreferredVideoDecoderFactory(
    std::unique_ptr<webrtc::VideoDecoderFactory> internal_factory, bool h265_enabled,
    PlatformH265BackendKind backend_kind, std::string device_path,
    std::shared_ptr<PlatformH265DecoderDebugState> debug_state,
    std::shared_ptr<PlatformVideoInteropState> interop_state)
    : internal_factory_(std::move(internal_factory)),
      h265_enabled_(h265_enabled),
      backend_kind_(backend_kind),
      device_path_(std::move(device_path)),
      debug_state_(std::move(debug_state)),
      interop_state_(std::move(interop_state)) {}

std::vector<webrtc::SdpVideoFormat> PreferredVideoDecoderFactory::GetSupportedFormats() const {
  if (!internal_factory_) return {};
  std::vector<webrtc::SdpVideoFormat> formats = internal_factory_->GetSupportedFormats();
  if (h265_enabled_ && std::none_of(formats.begin(), formats.end(),
                                    [](const webrtc::SdpVideoFormat& f) { return IsH265(f.name); })) {
    formats.emplace_back("H265");
  }
  return formats;
}

webrtc::VideoDecoderFactory::CodecSupport PreferredVideoDecoderFactory::QueryCodecSupport(
    const webrtc::SdpVideoFormat& format, bool reference_scaling) const {
  if (h265_enabled_ && !reference_scaling && IsH265(format.name)) {
    CodecSupport support;
    support.is_supported = true;
    support.is_power_efficient = true;
    return support;
  }
  if (internal_factory_) return internal_factory_->QueryCodecSupport(format, reference_scaling);
  return {};
}

std::unique_ptr<webrtc::VideoDecoder> PreferredVideoDecoderFactory::CreateVideoDecoder(
    const webrtc::SdpVideoFormat& format) {
  if (h265_enabled_ && IsH265(format.name)) {
    auto decoder = CreateSystemH265Decoder(backend_kind_, device_path_, debug_state_, interop_state_);
    if (debug_state_) debug_state_->NoteCreated();
    return decoder;
  }
  if (internal_factory_) return internal_factory_->CreateVideoDecoder(format);
  return nullptr;
}

std::unique_ptr<webrtc::VideoDecoderFactory> CreatePreferredVideoDecoderFactory(
    const RuntimeConfig& config, DecoderBackendSetup* setup, std::shared_ptr<PlatformVideoInteropState> interop) {
  const PlatformH265BackendStatus choice = ChoosePlatformH265Backend(config);
  auto debug_state = std::make_shared<PlatformH265DecoderDebugState>();
  if (setup != nullptr) {
    setup->video_factory_name = "preferred";
    setup->platform_h265_available = choice.available;
    setup->platform_h265_backend = choice.backend;
    setup->platform_h265_diagnostics = choice.detail;
    setup->probe_report = EnsurePlatformProbe().report;
    setup->decoder_debug = debug_state;
    setup->interop = interop;
  }
  return std::make_unique<PreferredVideoDecoderFactory>(webrtc::CreateBuiltinVideoDecoderFactory(),
                                                        choice.available, BackendKindFromName(choice.backend),
                                                        choice.device, std::move(debug_state), std::move(interop));
}

}  // namespace vykrtc::internal
