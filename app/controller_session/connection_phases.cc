#include "app/controller_session/connection_phases.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "app/rtc_support/bounded_call.h"
#include "app/controller_session/control_messages.h"
#include "app/controller_session/controller_session_impl.h"
#include "app/controller_session/diagnostics_lines.h"
#include "app/controller_session/runtime_status_texts.h"
#include "app/controller_session/session_observer_impl.h"
#include "app/controller_session/video_sink_impl.h"
#include "app/rtc_support/loopback_url.h"
#include "app/rtc_support/platform_lines.h"
#include "vykrtc/signaling_messages.h"

namespace velmora::app {
namespace {

bool Stopping(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

const wchar_t* Flag(bool value) { return value ? L"1" : L"0"; }

}  // namespace

bool RunConfigPhase(const std::string& config_path, const std::atomic<bool>* stop,
                    const ControllerWorkerPublishers* publishers, velmora::ProbeConfig* config) {
  if (publishers == nullptr || config == nullptr) return false;
  publishers->PublishStatus(0, {});
  *config = velmora::LoadProbeConfig(config_path);
  publishers->PublishDiagnostics(L"[controller] config_loaded path=" + Utf8ToWideOrPlaceholder(config_path) +
                                 L" loaded_windows_h265_backend_override=" +
                                 Utf8ToWideOrPlaceholder(config->h265_backend_override));
  return !Stopping(stop);
}

bool RunBootstrapPhase(const velmora::ProbeConfig* config, const std::atomic<bool>* stop,
                       const ControllerWorkerPublishers* publishers, velmora::EdgeSessionInfo* edge) {
  if (config == nullptr || publishers == nullptr || edge == nullptr) return false;
  publishers->PublishStatus(1, {});
  // Two blocking requests; a stop request must not wait for them.
  auto call = CallWithBound<velmora::EdgeSessionInfo>(
      [copy = *config] { return velmora::BootstrapControllerSession(copy); }, std::chrono::milliseconds(0),
      stop);
  if (call.end != BoundedCallEnd::kDone) return false;
  *edge = std::move(*call.value);
  if (Stopping(stop)) return false;
  publishers->PublishDiagnostics(
      L"[bootstrap] token_kind=" + Utf8ToWideOrPlaceholder(edge->token_kind) + L" token_candidates=" +
      Utf8ToWideOrPlaceholder(edge->token_candidates) + L" h265_specific=" + Flag(edge->h265_specific) +
      L" edge=" + Utf8ToWideOrPlaceholder(edge->edge_base_url) + L" transport=" +
      Utf8ToWideOrPlaceholder(edge->transport_mode));
  if (!edge->h265_specific) {
    publishers->PublishDiagnostics(L"[bootstrap-warning] h265 session fell back to a non-H265-specific token");
  }
  return true;
}

bool RunConnectPhase(const velmora::ProbeConfig* config, const velmora::EdgeSessionInfo* edge,
                     ControllerWorkerThreadRuntime* runtime, const ControllerWorkerPublishers* publishers,
                     const std::shared_ptr<SessionObserverImpl>& observer,
                     const std::shared_ptr<VideoSinkImpl>& sink) {
  if (config == nullptr || edge == nullptr || runtime == nullptr || runtime->impl == nullptr ||
      publishers == nullptr || !observer || !sink) {
    return false;
  }
  ControllerSession::Impl& impl = *runtime->impl;
  const std::atomic<bool>* stop = &impl.stop_requested;
  publishers->PublishStatus(2, {});

  auto connect = CallWithBound<std::unique_ptr<velmora::SignalingConnection>>(
      [url = edge->websocket_url, token = edge->token] { return velmora::CreateSignalingConnection(url, token); },
      std::chrono::milliseconds(0), stop);
  if (connect.end != BoundedCallEnd::kDone) return false;
  if (*connect.value == nullptr) {
    publishers->PublishStatus(7, L"Failed to create signaling connection.");
    return false;
  }
  impl.signaling.Put(std::move(*connect.value));
  if (Stopping(stop)) return false;

  if (const auto signaling = impl.signaling.Acquire()) signaling->SendText(kClientDebugText);
  std::vector<vykrtc::IceServer> ice_servers = ParseIceServers(edge->ice_json);

  vykrtc::RuntimeConfig runtime_config;
  runtime_config.force_relay = edge->transport_mode == "turn";
  runtime_config.d3d12_direct_output = true;
  runtime_config.profile = "interactive";
  runtime_config.h265_backend_override = config->h265_backend_override;
  runtime_config.loopback_only = IsLoopbackUrl(edge->edge_base_url);
  const std::wstring runtime_failed = L"Failed to create VYK RTC runtime.";
  try {
    std::unique_ptr<vykrtc::Runtime> created = impl.make_runtime(runtime_config);
    std::lock_guard<std::mutex> lock(impl.handle_mutex);
    impl.runtime = std::move(created);
  } catch (const std::exception& error) {
    publishers->PublishDiagnostics(L"[controller] runtime_create_exception error=" +
                                   Utf8ToWideOrPlaceholder(error.what()));
    publishers->PublishStatus(7, runtime_failed);
    return false;
  } catch (...) {
    publishers->PublishDiagnostics(L"[controller] runtime_create_unknown_exception");
    publishers->PublishStatus(7, runtime_failed);
    return false;
  }
  if (!impl.runtime) {
    publishers->PublishStatus(7, runtime_failed);
    return false;
  }

  const vykrtc::RuntimeDiagnostics diagnostics = impl.runtime->GetDiagnostics();
  publishers->PublishDiagnostics(
      L"[controller] runtime backend=" + Utf8ToWideOrPlaceholder(diagnostics.status_text) + L" video_factory=" +
      Utf8ToWideOrPlaceholder(diagnostics.video_factory_name) + L" platform_h265_available=" +
      Flag(diagnostics.platform_h265_available) + L" platform_backend=" +
      Utf8ToWideOrPlaceholder(diagnostics.platform_h265_backend) + L" backend_override=" +
      Utf8ToWideOrPlaceholder(config->h265_backend_override) + L" platform_diag=" +
      Utf8ToWideOrPlaceholder(diagnostics.platform_h265_diagnostics));
  publishers->PublishDiagnostics(FormatPlatformReportLine(L"[platform]", diagnostics));
  publishers->PublishDiagnostics(FormatPlatformHevcLine(L"[platform-hevc]", diagnostics));
  if (Stopping(stop)) return false;

  vykrtc::SessionConfig session_config;
  session_config.ice_servers = std::move(ice_servers);
  session_config.watch = config->watch;
  session_config.control = config->control;
  session_config.no_video = false;
  session_config.preferred_video_codec = "H265";
  {
    // The observer and the sink are held beside the session before it can
    // call them, and released only after it is gone.
    std::lock_guard<std::mutex> lock(impl.handle_mutex);
    impl.observer = observer;
    impl.sink = sink;
  }
  std::unique_ptr<vykrtc::Session> created = impl.runtime->CreateSession(session_config, observer.get());
  if (!created) {
    publishers->PublishStatus(7, L"Failed to create VYK RTC session.");
    return false;
  }
  impl.session.Put(std::move(created));
  if (Stopping(stop)) return false;
  if (const auto session = impl.session.Acquire()) session->SetVideoSink(sink.get());
  return true;
}

namespace {

void SendCandidates(velmora::SignalingConnection& signaling, const std::vector<vykrtc::IceCandidate>& candidates) {
  for (const auto& candidate : candidates) {
    signaling.SendText(DumpCompactJson(vykrtc::BuildCandidateMessage(candidate)));
  }
}

}  // namespace

bool RunNegotiationPhase(ControllerWorkerThreadRuntime* runtime, const ControllerWorkerPublishers* publishers,
                         SessionObserverImpl* observer) {
  if (runtime == nullptr || runtime->impl == nullptr || publishers == nullptr || observer == nullptr) return false;
  ControllerSession::Impl& impl = *runtime->impl;
  {
    std::lock_guard<std::mutex> lock(impl.handle_mutex);
    if (!impl.runtime) return false;
  }
  if (!impl.session.Holds() || !impl.signaling.Holds()) return false;
  publishers->PublishStatus(
      3, L"Negotiating RTC session via " + Utf8ToWideOrPlaceholder(std::string(impl.runtime->StatusText())) + L"...");
  if (const auto session = impl.session.Acquire()) session->Start();
  WaitForLocalOffer(observer, &impl.stop_requested);
  if (impl.stop_requested.load()) return false;

  const SessionObserverSnapshot snapshot = observer->TakeSnapshot();
  if (!snapshot.local_description) {
    publishers->PublishStatus(7, snapshot.error.empty() ? std::wstring(L"Timed out waiting for local offer.")
                                                        : Utf8ToWideOrPlaceholder(snapshot.error));
    return false;
  }
  const auto signaling = impl.signaling.Acquire();
  if (!signaling) return false;
  signaling->SendText(DumpCompactJson(vykrtc::BuildOfferMessage(*snapshot.local_description)));
  // Every candidate gathered so far follows the offer; later ones are
  // trickled by the live loop.
  SendCandidates(*signaling, observer->TakeUnsentCandidates());
  publishers->PublishStatus(4, {});
  return true;
}

void WaitForLocalOffer(const SessionObserverImpl* observer, const std::atomic<bool>* stop) {
  if (observer == nullptr) return;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(5) || Stopping(stop)) return;
    const SessionObserverSnapshot snapshot = observer->TakeSnapshot();
    if (snapshot.local_description || !snapshot.error.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace velmora::app
