#include "app/controller_session/controller_worker.h"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "app/controller_session/connection_phases.h"
#include "app/controller_session/live_loop.h"
#include "app/controller_session/primary_stream_guard.h"
#include "app/controller_session/runtime_status_texts.h"
#include "app/controller_session/session_observer_impl.h"
#include "app/controller_session/video_sink_impl.h"

namespace velmora::app {
namespace {

constexpr const wchar_t* kOwnerLostMessage = L"已切换到其他端，当前画面已关闭";
constexpr const wchar_t* kLeaseUnauthorizedMessage =
    L"Primary-stream lease refused with HTTP 401: the sign-in is no longer valid.";

void Line(const ControllerLineLog& log, const std::wstring& text) {
  if (log) log(text);
}

void PublishWorkerFailure(ControllerWorkerThreadRuntime* runtime, ControllerWorkerPublishers* publishers,
                          const std::exception& error) {
  if (runtime == nullptr || runtime->impl == nullptr || publishers == nullptr) return;
  if (runtime->impl->stop_requested.load()) return;
  publishers->PublishStatus(7, Utf8ToWideOrPlaceholder(error.what()));
}

void EnterControllerLiveLoop(ControllerWorkerThreadRuntime* runtime, ControllerWorkerPublishers* publishers,
                             SessionObserverImpl* observer, VideoSinkImpl* sink) {
  if (runtime == nullptr || runtime->impl == nullptr) return;
  RunLiveLoop(runtime, publishers, observer, sink);
}

}  // namespace

void ControllerWorkerPublishers::PublishStatus(int kind, std::wstring message) const {
  if (Silenced() || !on_status) return;
  on_status(ControllerRuntimeStatus{kind, std::move(message)});
}

void ControllerWorkerPublishers::PublishEvent(int kind, std::wstring text) const {
  if (Silenced() || !on_diagnostics) return;
  on_diagnostics(ControllerDiagnosticsEvent{kind, std::move(text)});
}

void RunControllerWorkerFromConfigPath(const std::string& config_path, ControllerWorkerThreadRuntime* runtime,
                                       ControllerWorkerPublishers* publishers,
                                       std::function<void(ControllerPresentedFrame)> on_frame,
                                       const ControllerLineLog& log) {
  try {
    velmora::ProbeConfig config;
    const std::atomic<bool>* stop = runtime != nullptr && runtime->impl != nullptr ? &runtime->impl->stop_requested
                                                                                   : nullptr;
    if (RunConfigPhase(config_path, stop, publishers, &config) && !(stop != nullptr && stop->load())) {
      RunControllerWorkerWithConfig(std::move(config), runtime, publishers, std::move(on_frame), log);
    }
  } catch (const std::exception& error) {
    PublishWorkerFailure(runtime, publishers, error);
  }
  RunWorkerCleanup(runtime, log);
}

void RunControllerWorkerFromConfig(velmora::ProbeConfig config, ControllerWorkerThreadRuntime* runtime,
                                   ControllerWorkerPublishers* publishers,
                                   std::function<void(ControllerPresentedFrame)> on_frame,
                                   const ControllerLineLog& log) {
  try {
    RunControllerWorkerWithConfig(std::move(config), runtime, publishers, std::move(on_frame), log);
  } catch (const std::exception& error) {
    PublishWorkerFailure(runtime, publishers, error);
  }
  RunWorkerCleanup(runtime, log);
}

void RunControllerWorkerWithConfig(velmora::ProbeConfig config, ControllerWorkerThreadRuntime* runtime,
                                   ControllerWorkerPublishers* publishers,
                                   std::function<void(ControllerPresentedFrame)> on_frame,
                                   const ControllerLineLog& log) {
  if (runtime == nullptr || runtime->impl == nullptr) return;
  ControllerSession::Impl& impl = *runtime->impl;
  velmora::EdgeSessionInfo edge;
  auto observer = std::make_shared<SessionObserverImpl>(
      publishers != nullptr ? publishers->on_control_message : std::function<void(std::string)>());
  auto sink = std::make_shared<VideoSinkImpl>(std::move(on_frame));

  if (RunBootstrapPhase(&config, &impl.stop_requested, publishers, &edge)) {
    // The lease is lost for good: the session ends, and its last status
    // tells the host why (it would otherwise be overwritten by the next
    // live status).
    auto end_with_status = [publishers, runtime](int kind, const wchar_t* message) {
      const bool publish = publishers != nullptr && !publishers->Silenced() && publishers->on_status;
      if (runtime->impl != nullptr) {
        runtime->impl->stop_requested.store(true);
        runtime->impl->cleanup_on_worker_exit.store(true);
      }
      if (publish) publishers->on_status(ControllerRuntimeStatus{kind, message});
    };
    auto on_owner_lost = [end_with_status] { end_with_status(8, kOwnerLostMessage); };
    auto lease_log = [publishers](std::wstring text) {
      if (publishers != nullptr) publishers->PublishDiagnostics(std::move(text));
    };
    PrimaryStreamGuard guard(config, edge, std::move(lease_log), std::move(on_owner_lost));
    guard.SetUnauthorizedCallback([end_with_status] { end_with_status(7, kLeaseUnauthorizedMessage); });
    guard.Start();
    if (impl.stop_requested.load()) {
      guard.SkipReleaseAndStop();
    } else if (RunConnectPhase(&config, &edge, runtime, publishers, observer, sink) &&
               RunNegotiationPhase(runtime, publishers, observer.get())) {
      EnterControllerLiveLoop(runtime, publishers, observer.get(), sink.get());
    }
    // The guard stops and releases the lease here, before the run's objects go.
  }
  RunWorkerScopeCleanup(runtime, log);
}

void RunWorkerScopeCleanup(ControllerWorkerThreadRuntime* runtime, const ControllerLineLog& log) {
  if (runtime == nullptr || runtime->impl == nullptr) return;
  ControllerSession::Impl& impl = *runtime->impl;
  if (!impl.stop_requested.load() || !impl.cleanup_on_worker_exit.exchange(false)) return;
  Line(log, L"[controller] worker_scope_cleanup_begin");
  CleanupControllerResources(runtime, L"worker_scope", log);
  Line(log, L"[controller] worker_scope_cleanup_end");
}

void RunWorkerCleanup(ControllerWorkerThreadRuntime* runtime, const ControllerLineLog& log) {
  if (runtime == nullptr || runtime->impl == nullptr) return;
  ControllerSession::Impl& impl = *runtime->impl;
  if (!impl.stop_requested.load() || impl.cleanup_on_worker_exit.exchange(false)) {
    Line(log, L"[controller] worker_cleanup_begin");
    CleanupControllerResources(runtime, L"worker", log);
    Line(log, L"[controller] worker_cleanup_end");
    return;
  }
  Line(log, L"[controller] worker_cleanup_deferred_to_stop");
}

void CleanupControllerResources(ControllerWorkerThreadRuntime* runtime, const wchar_t* tag,
                                const ControllerLineLog& log) {
  if (runtime == nullptr || runtime->impl == nullptr) return;
  ControllerSession::Impl& impl = *runtime->impl;
  const std::wstring prefix = std::wstring(L"[controller] cleanup(") + tag + L") ";
  const auto step = [&](const wchar_t* word) { Line(log, prefix + word); };

  // Taking waits for the calls under way on the session (a control send from
  // the host or a frame callback), so that none overlaps its close.
  std::unique_ptr<vykrtc::Session> session = impl.session.Take();
  if (session) {
    step(L"session_detach_video_sink_begin");
    session->SetVideoSink(nullptr);
    step(L"session_detach_video_sink_end");
    step(L"session_close_begin");
    session->Close();
    step(L"session_close_end");
    session.reset();
    step(L"session_reset_end");
  } else {
    step(L"session_already_null");
  }
  {
    // Only now that no session can call them may the run's observer and
    // sink (and the host callbacks they carry) go.
    std::shared_ptr<SessionObserverImpl> observer;
    std::shared_ptr<VideoSinkImpl> sink;
    std::lock_guard<std::mutex> lock(impl.handle_mutex);
    observer = std::move(impl.observer);
    sink = std::move(impl.sink);
  }

  // Waits for a stop request's close under way.
  std::unique_ptr<velmora::SignalingConnection> signaling = impl.signaling.Take();
  if (signaling) {
    step(L"signaling_close_begin");
    signaling->Close();
    step(L"signaling_close_end");
    signaling.reset();
    step(L"signaling_reset_end");
  } else {
    step(L"signaling_already_null");
  }

  std::unique_ptr<vykrtc::Runtime> media_runtime;
  {
    std::lock_guard<std::mutex> lock(impl.handle_mutex);
    media_runtime = std::move(impl.runtime);
  }
  if (media_runtime) {
    step(L"runtime_reset_begin");
    media_runtime.reset();
    step(L"runtime_reset_end");
  } else {
    step(L"runtime_already_null");
  }
}

bool HasControllerResources(ControllerSession::Impl* impl) {
  if (impl == nullptr) return false;
  if (impl->session.Holds() || impl->signaling.Holds()) return true;
  std::lock_guard<std::mutex> lock(impl->handle_mutex);
  return impl->runtime != nullptr;
}

}  // namespace velmora::app
