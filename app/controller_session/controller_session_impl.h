#pragma once
// The inside of ControllerSession: flags, locks and the owned connection
// objects, shared by the worker, the lifecycle steps and the control sends.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/controller_session/controller_session.h"
#include "app/controller_session/in_use_slot.h"
#include "signaling/signaling_connection.h"
#include "vykrtc/runtime.h"
#include "vykrtc/session.h"

namespace velmora::app {

class SessionObserverImpl;
class VideoSinkImpl;

class ControllerSession::Impl {
 public:
  explicit Impl(ControllerRuntimeFactory make_runtime = vykrtc::CreateRuntime)
      : make_runtime(std::move(make_runtime)) {}
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool StartFromConfigPath(std::string config_path, ControllerSessionCallbacks callbacks);
  bool StartFromConfig(velmora::ProbeConfig config, ControllerSessionCallbacks callbacks);

  void RequestStop();
  void RequestRestartStop();
  ControllerRestartPrepareResult PrepareForRestart();
  ControllerSwitchPrepareResult PrepareForSwitch();
  void FinalizeAfterSwitch();
  void Stop();

  // Lifecycle lines go through the session's own copy of on_diagnostics.
  void PublishDiagnostics(int kind, std::wstring text);
  void PublishControllerLine(std::wstring text) { PublishDiagnostics(1, std::move(text)); }
  std::function<void(std::wstring)> ControllerLineLogger();

  const ControllerRuntimeFactory make_runtime;

  std::atomic<bool> running{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> stop_completed{false};
  std::atomic<bool> cleanup_on_worker_exit{false};

  std::mutex callback_mutex;
  std::function<void(ControllerDiagnosticsEvent)> diagnostics_callback;  // guarded by callback_mutex

  // Guards the owning pointers below; never held across a call into what
  // they point to, nor into the session or the signaling connection.
  std::mutex handle_mutex;
  std::thread worker;
  // The observer and the sink of the current run are held beside the media
  // session so that they outlive it: a session whose release is deferred to
  // Stop can never call into objects of a finished run. Released after the
  // session.
  std::shared_ptr<SessionObserverImpl> observer;
  std::shared_ptr<VideoSinkImpl> sink;
  // Only the worker calls the runtime, and it is destroyed only by a clean-up
  // on the worker or after the worker was joined.
  std::unique_ptr<vykrtc::Runtime> runtime;
  // Called by the worker, by the host's threads (control messages, stops)
  // and from frame callbacks on the engine's threads, each call with no lock
  // of the session held; a clean-up takes each one out and waits for the
  // calls under way before it closes it.
  InUseSlot<vykrtc::Session> session;
  InUseSlot<velmora::SignalingConnection> signaling;

 private:
  bool ClaimStart();
  void WorkerMainFromConfigPath(std::string config_path, ControllerSessionCallbacks callbacks);
  void WorkerMainFromConfig(velmora::ProbeConfig config, ControllerSessionCallbacks callbacks);
};

struct ControllerWorkerThreadRuntime {
  ControllerSession::Impl* impl = nullptr;
};

struct ControllerWorkerPublishers {
  const std::atomic<bool>* stop_requested = nullptr;
  std::function<void(ControllerRuntimeStatus)> on_status;
  std::function<void(ControllerDiagnosticsEvent)> on_diagnostics;
  std::function<void(std::string)> on_control_message;

  bool Silenced() const { return stop_requested != nullptr && stop_requested->load(); }
  void PublishStatus(int kind, std::wstring message) const;
  // Kind 0 line.
  void PublishDiagnostics(std::wstring text) const { PublishEvent(0, std::move(text)); }
  void PublishEvent(int kind, std::wstring text) const;
};

}  // namespace velmora::app
