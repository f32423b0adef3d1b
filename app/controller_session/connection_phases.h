#pragma once
// The phases that take one device from its stream configuration to a
// negotiated media session. Each reports its progress as a status, its facts
// as log lines, and returns true when the worker may go on.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signaling/probe_config.h"
#include "signaling/session_bootstrap.h"
#include "app/rtc_support/ice_servers.h"
#include "vykrtc/session.h"

namespace velmora::app {

struct ControllerWorkerThreadRuntime;
struct ControllerWorkerPublishers;
class SessionObserverImpl;
class VideoSinkImpl;

// The fixed text sent on the signaling channel right after it opens.
inline constexpr const char* kClientDebugText =
    R"({"type":"client_debug","debug_kind":"controller_app","debug_text":"native controller connected"})";

bool RunConfigPhase(const std::string& config_path, const std::atomic<bool>* stop,
                    const ControllerWorkerPublishers* publishers, velmora::ProbeConfig* config);
bool RunBootstrapPhase(const velmora::ProbeConfig* config, const std::atomic<bool>* stop,
                       const ControllerWorkerPublishers* publishers, velmora::EdgeSessionInfo* edge);
bool RunConnectPhase(const velmora::ProbeConfig* config, const velmora::EdgeSessionInfo* edge,
                     ControllerWorkerThreadRuntime* runtime, const ControllerWorkerPublishers* publishers,
                     const std::shared_ptr<SessionObserverImpl>& observer,
                     const std::shared_ptr<VideoSinkImpl>& sink);
bool RunNegotiationPhase(ControllerWorkerThreadRuntime* runtime, const ControllerWorkerPublishers* publishers,
                         SessionObserverImpl* observer);

// Returns when the observer holds a local description or an error, after
// 5 s, or when a stop is requested.
void WaitForLocalOffer(const SessionObserverImpl* observer, const std::atomic<bool>* stop);

}  // namespace velmora::app
