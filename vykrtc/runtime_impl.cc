#include "vykrtc/native_session.h"
#include "vykrtc/runtime.h"
#include "vykrtc/runtime_state.h"

namespace vykrtc {
namespace {

constexpr const char* kSoftwareBackendName = "ffmpeg_software";

class RuntimeImpl : public Runtime {
 public:
  explicit RuntimeImpl(const RuntimeConfig& config)
      : config_(config), state_(internal::MakeRuntimeState(config)) {}

  void Start() { internal::StartRuntimeEngine(*state_); }

  RuntimeDiagnostics GetDiagnostics() override {
    RuntimeDiagnostics out;
    if (state_->interop) state_->interop->Drain();
    out.status_text = state_->status_text;
    out.video_factory_name = state_->video_factory_name;
    out.platform_h265_available = state_->platform_h265_available;
    out.platform_h265_backend = state_->platform_h265_backend;
    out.platform_h265_diagnostics = state_->platform_h265_diagnostics;
    if (const auto& debug = state_->decoder_debug; debug && debug->SoftwareFallback()) {
      out.platform_h265_backend = kSoftwareBackendName;
      out.platform_h265_diagnostics += "; vaapi_fallback(" + debug->SoftwareFallbackReason() + ")=" +
                                       kSoftwareBackendName;
    }
    if (const auto& debug = state_->decoder_debug) {
      out.decoder_create_count = debug->CreateCount();
      out.decoder_decode_calls = debug->DecodeCalls();
      out.decoder_key_frames = debug->KeyFrames();
      out.decoder_delta_frames = debug->DeltaFrames();
      out.decoder_reference_misses = debug->ReferenceMisses();
      out.decoder_ready_drops = debug->ReadyDrops();
      out.decoder_last_event = debug->LastEvent();
      out.decoder_init_events = debug->InitEvents();
      out.decoder_nv12_stats = debug->Nv12Stats();
      out.decoder_nv12_key_stats = debug->Nv12KeyStats();
      out.decoder_last_frame_kind = debug->LastFrameKind();
      out.decoder_last_nal_unit_type = debug->LastNalUnitType();
      out.decoder_last_irap = debug->LastIrap();
      out.decoder_last_idr = debug->LastIdr();
      out.decoder_last_frame_bytes = debug->LastFrameBytes();
      out.decoder_last_rtp_timestamp = debug->LastRtpTimestamp();
      out.decoder_recent_events = debug->RecentEvents();
      out.decoder_failure_snapshot = debug->FailureSnapshot();
    }
    out.probe_report = state_->probe_report;
    return out;
  }

  std::string_view StatusText() const override { return state_->status_text; }
  std::string_view VideoFactoryName() const override { return state_->video_factory_name; }
  bool IsPlatformH265Available() const override { return state_->platform_h265_available; }
  // What really decodes: the chosen back end, unless VA-API would not start
  // and the decoder went on in software.
  std::string_view PlatformH265Backend() const override {
    if (state_->decoder_debug && state_->decoder_debug->SoftwareFallback()) return kSoftwareBackendName;
    return state_->platform_h265_backend;
  }
  std::string_view PlatformH265Diagnostics() const override { return state_->platform_h265_diagnostics; }
  int32_t DecoderCreateCount() const override {
    return state_->decoder_debug ? state_->decoder_debug->CreateCount() : 0;
  }
  int32_t DecoderDecodeCalls() const override {
    return state_->decoder_debug ? state_->decoder_debug->DecodeCalls() : 0;
  }
  std::string DecoderLastEvent() const override {
    return state_->decoder_debug ? state_->decoder_debug->LastEvent() : "uninitialized";
  }
  std::string DecoderInitEvents() const override {
    return state_->decoder_debug ? state_->decoder_debug->InitEvents() : "";
  }

  std::unique_ptr<Session> CreateSession(const SessionConfig& config, SessionObserver* observer) override {
    return std::make_unique<internal::NativeSession>(state_, config_, config, observer);
  }

 private:
  const RuntimeConfig config_;
  const std::shared_ptr<internal::RuntimeState> state_;
};

}  // namespace

bool HasNativeBackend() { return true; }

std::unique_ptr<Runtime> CreateRuntime(const RuntimeConfig& config) {
  auto runtime = std::make_unique<RuntimeImpl>(config);
  runtime->Start();
  return runtime;
}

}  // namespace vykrtc
