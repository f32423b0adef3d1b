#include "app/controller_session/controller_session.h"

#include <exception>
#include <utility>

#include "app/controller_session/control_channel.h"
#include "app/controller_session/controller_session_impl.h"
#include "app/controller_session/controller_worker.h"

namespace velmora::app {

// ---- Impl ----

ControllerSession::Impl::~Impl() {
  // An exception escaping here ends the process (destructors are noexcept).
  Stop();
  std::unique_ptr<velmora::SignalingConnection> signaling_left = signaling.Take();
  signaling_left.reset();
  std::unique_ptr<vykrtc::Session> session_left = session.Take();
  session_left.reset();
  std::unique_ptr<vykrtc::Runtime> runtime_left = std::move(runtime);
  runtime_left.reset();
}

void ControllerSession::Impl::PublishDiagnostics(int kind, std::wstring text) {
  std::function<void(ControllerDiagnosticsEvent)> callback;
  {
    std::lock_guard<std::mutex> lock(callback_mutex);
    callback = diagnostics_callback;
  }
  if (callback) callback(ControllerDiagnosticsEvent{kind, std::move(text)});
}

std::function<void(std::wstring)> ControllerSession::Impl::ControllerLineLogger() {
  return [this](std::wstring text) { PublishControllerLine(std::move(text)); };
}

bool ControllerSession::Impl::ClaimStart() {
  if (running.exchange(true)) return false;
  // A worker that ended by itself was never joined: join it (it has already
  // finished its run) and release whatever a deferred cleanup left behind.
  if (worker.joinable()) worker.join();
  if (HasControllerResources(this)) {
    ControllerWorkerThreadRuntime self{this};
    CleanupControllerResources(&self, L"start", ControllerLineLogger());
  }
  stop_requested.store(false);
  stop_completed.store(false);
  cleanup_on_worker_exit.store(false);
  return true;
}

bool ControllerSession::Impl::StartFromConfigPath(std::string config_path, ControllerSessionCallbacks callbacks) {
  if (!ClaimStart()) return false;
  {
    std::lock_guard<std::mutex> lock(callback_mutex);
    diagnostics_callback = callbacks.on_diagnostics;
  }
  worker = std::thread([this, path = std::move(config_path), cb = std::move(callbacks)]() mutable {
    WorkerMainFromConfigPath(std::move(path), std::move(cb));
  });
  return true;
}

bool ControllerSession::Impl::StartFromConfig(velmora::ProbeConfig config, ControllerSessionCallbacks callbacks) {
  if (!ClaimStart()) return false;
  {
    std::lock_guard<std::mutex> lock(callback_mutex);
    diagnostics_callback = callbacks.on_diagnostics;
  }
  worker = std::thread([this, cfg = std::move(config), cb = std::move(callbacks)]() mutable {
    WorkerMainFromConfig(std::move(cfg), std::move(cb));
  });
  return true;
}

void ControllerSession::Impl::WorkerMainFromConfigPath(std::string config_path, ControllerSessionCallbacks callbacks) {
  ControllerWorkerPublishers publishers{&stop_requested, std::move(callbacks.on_status),
                                        std::move(callbacks.on_diagnostics), std::move(callbacks.on_control_message)};
  ControllerWorkerThreadRuntime runtime_handle{this};
  auto log = ControllerLineLogger();
  RunControllerWorkerFromConfigPath(config_path, &runtime_handle, &publishers, std::move(callbacks.on_frame), log);
  log = nullptr;
  running.store(false);
}

void ControllerSession::Impl::WorkerMainFromConfig(velmora::ProbeConfig config, ControllerSessionCallbacks callbacks) {
  ControllerWorkerPublishers publishers{&stop_requested, std::move(callbacks.on_status),
                                        std::move(callbacks.on_diagnostics), std::move(callbacks.on_control_message)};
  ControllerWorkerThreadRuntime runtime_handle{this};
  auto log = ControllerLineLogger();
  RunControllerWorkerFromConfig(std::move(config), &runtime_handle, &publishers, std::move(callbacks.on_frame), log);
  log = nullptr;
  running.store(false);
}

void ControllerSession::Impl::RequestStop() {
  ControllerWorkerThreadRuntime self{this};
  RequestControllerStop(&self, ControllerLineLogger(), false);
}

void ControllerSession::Impl::RequestRestartStop() {
  ControllerWorkerThreadRuntime self{this};
  RequestControllerStop(&self, ControllerLineLogger(), true);
}

ControllerRestartPrepareResult ControllerSession::Impl::PrepareForRestart() {
  ControllerWorkerThreadRuntime self{this};
  return PrepareControllerForRestart(&self, ControllerLineLogger());
}

ControllerSwitchPrepareResult ControllerSession::Impl::PrepareForSwitch() {
  ControllerWorkerThreadRuntime self{this};
  return PrepareControllerForSwitch(&self, ControllerLineLogger());
}

void ControllerSession::Impl::FinalizeAfterSwitch() {
  ControllerWorkerThreadRuntime self{this};
  FinalizeControllerAfterSwitch(&self, ControllerLineLogger());
}

void ControllerSession::Impl::Stop() {
  ControllerWorkerThreadRuntime self{this};
  StopController(&self, ControllerLineLogger());
}

// ---- ControllerSession ----

ControllerSession::ControllerSession() : ControllerSession(vykrtc::CreateRuntime) {}
ControllerSession::ControllerSession(ControllerRuntimeFactory make_runtime)
    : impl_(std::make_unique<Impl>(std::move(make_runtime))) {}
ControllerSession::~ControllerSession() = default;

bool ControllerSession::StartFromConfigPath(std::string config_path, ControllerSessionCallbacks callbacks) {
  return impl_->StartFromConfigPath(std::move(config_path), std::move(callbacks));
}
bool ControllerSession::StartFromConfig(velmora::ProbeConfig config, ControllerSessionCallbacks callbacks) {
  return impl_->StartFromConfig(std::move(config), std::move(callbacks));
}
void ControllerSession::RequestStop() { impl_->RequestStop(); }
void ControllerSession::RequestRestartStop() { impl_->RequestRestartStop(); }
ControllerRestartPrepareResult ControllerSession::PrepareForRestart() { return impl_->PrepareForRestart(); }
ControllerSwitchPrepareResult ControllerSession::PrepareForSwitch() { return impl_->PrepareForSwitch(); }
void ControllerSession::FinalizeAfterSwitch() { impl_->FinalizeAfterSwitch(); }
void ControllerSession::Stop() { impl_->Stop(); }

bool ControllerSession::SendTouch(std::string action, int64_t pointer_id, double x, double y, double pressure,
                                  int buttons, int vw, int vh) {
  ControllerWorkerThreadRuntime self{impl_.get()};
  return SendTouchMessage(&self, std::move(action), pointer_id, x, y, pressure, buttons, vw, vh);
}
bool ControllerSession::SendKey(std::string action, std::string code, int meta, int repeat) {
  ControllerWorkerThreadRuntime self{impl_.get()};
  return SendKeyMessage(&self, std::move(action), std::move(code), meta, repeat);
}
bool ControllerSession::SendText(std::string text) {
  ControllerWorkerThreadRuntime self{impl_.get()};
  return SendTextMessage(&self, std::move(text));
}
bool ControllerSession::RequestClipboard(std::string copy_key) {
  ControllerWorkerThreadRuntime self{impl_.get()};
  return SendClipboardGetMessage(&self, std::move(copy_key));
}
bool ControllerSession::SetClipboard(std::string text, bool paste) {
  ControllerWorkerThreadRuntime self{impl_.get()};
  return SendClipboardSetMessage(&self, std::move(text), paste);
}

}  // namespace velmora::app
