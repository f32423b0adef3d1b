#pragma once
// The worker's run of one connection and the steps that release the
// connection objects. Shared by the worker thread and the lifecycle steps.

#include <functional>
#include <string>

#include "app/controller_session/controller_session_impl.h"

namespace velmora::app {

using ControllerLineLog = std::function<void(std::wstring)>;

void RunControllerWorkerFromConfigPath(const std::string& config_path, ControllerWorkerThreadRuntime* runtime,
                                       ControllerWorkerPublishers* publishers,
                                       std::function<void(ControllerPresentedFrame)> on_frame,
                                       const ControllerLineLog& log);
void RunControllerWorkerFromConfig(velmora::ProbeConfig config, ControllerWorkerThreadRuntime* runtime,
                                   ControllerWorkerPublishers* publishers,
                                   std::function<void(ControllerPresentedFrame)> on_frame,
                                   const ControllerLineLog& log);
void RunControllerWorkerWithConfig(velmora::ProbeConfig config, ControllerWorkerThreadRuntime* runtime,
                                   ControllerWorkerPublishers* publishers,
                                   std::function<void(ControllerPresentedFrame)> on_frame,
                                   const ControllerLineLog& log);

void RunWorkerScopeCleanup(ControllerWorkerThreadRuntime* runtime, const ControllerLineLog& log);
void RunWorkerCleanup(ControllerWorkerThreadRuntime* runtime, const ControllerLineLog& log);
// Detaches the sink, closes and destroys the media session, closes and
// destroys the signaling connection, destroys the runtime.
void CleanupControllerResources(ControllerWorkerThreadRuntime* runtime, const wchar_t* tag,
                                const ControllerLineLog& log);
bool HasControllerResources(ControllerSession::Impl* impl);

// Lifecycle steps behind the Impl's operations.
void RequestControllerStop(ControllerWorkerThreadRuntime* runtime, const ControllerLineLog& log, bool close_signaling);
ControllerRestartPrepareResult PrepareControllerForRestart(ControllerWorkerThreadRuntime* runtime,
                                                           const ControllerLineLog& log);
ControllerSwitchPrepareResult PrepareControllerForSwitch(ControllerWorkerThreadRuntime* runtime,
                                                         const ControllerLineLog& log);
void FinalizeControllerAfterSwitch(ControllerWorkerThreadRuntime* runtime, const ControllerLineLog& log);
void StopController(ControllerWorkerThreadRuntime* runtime, const ControllerLineLog& log);

}  // namespace velmora::app
