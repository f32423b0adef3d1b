#pragma once
// One connection to one cloud device: configuration, session booking, edge
// signaling, media session, live loop, control messages and the
// primary-stream lease, all on a worker thread behind this handle. The host
// learns about it only through the four callbacks and the results of the
// stop and prepare operations.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/controller_session/controller_presented_frame.h"
#include "app/controller_session/controller_session_records.h"
#include "signaling/probe_config.h"

namespace vykrtc {
class Runtime;
struct RuntimeConfig;
}  // namespace vykrtc

namespace velmora::app {

// Makes the media runtime of one run; the default is the WebRTC one.
using ControllerRuntimeFactory = std::function<std::unique_ptr<vykrtc::Runtime>(const vykrtc::RuntimeConfig&)>;

// Any member may be empty; an empty callback is never called. Callbacks are
// never called under a lock of the session and may run concurrently.
struct ControllerSessionCallbacks {
  // Worker thread; the lease thread for kind 8 and for the kind 7 of a lease
  // refused with HTTP 401.
  std::function<void(ControllerRuntimeStatus)> on_status;
  // Frame delivery thread of the media library.
  std::function<void(ControllerPresentedFrame)> on_frame;
  // Worker thread, lease thread, and the thread of a lifecycle operation.
  std::function<void(ControllerDiagnosticsEvent)> on_diagnostics;
  // Raw UTF-8 text of a "clipboard" reply, on the data-channel thread.
  std::function<void(std::string)> on_control_message;
};

class ControllerSession {
 public:
  class Impl;

  ControllerSession();
  explicit ControllerSession(ControllerRuntimeFactory make_runtime);
  ~ControllerSession();  // runs Stop first
  ControllerSession(const ControllerSession&) = delete;
  ControllerSession& operator=(const ControllerSession&) = delete;

  // False when a worker is already running (the arguments are dropped).
  bool StartFromConfigPath(std::string config_path, ControllerSessionCallbacks callbacks);
  bool StartFromConfig(velmora::ProbeConfig config, ControllerSessionCallbacks callbacks);

  // Asks the worker to stop and detaches the video sink; returns at once.
  void RequestStop();
  // As RequestStop, and closes the signaling connection at once.
  void RequestRestartStop();
  ControllerRestartPrepareResult PrepareForRestart();
  ControllerSwitchPrepareResult PrepareForSwitch();
  void FinalizeAfterSwitch();
  // Stops, joins the worker and releases the connection; runs once.
  void Stop();

  // True when a media session exists and its "control" channel accepted the
  // message. Safe from any thread.
  bool SendTouch(std::string action, int64_t pointer_id, double x, double y, double pressure,
                 int buttons, int vw, int vh);
  bool SendKey(std::string action, std::string code, int meta, int repeat);
  bool SendText(std::string text);
  bool RequestClipboard(std::string copy_key);
  bool SetClipboard(std::string text, bool paste);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::app
