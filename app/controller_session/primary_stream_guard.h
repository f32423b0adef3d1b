#pragma once
// Keeps this client's claim on a device's primary stream: a heartbeat every
// 3 s on a thread of its own while the connection runs, and a release when it
// ends. When the service says another client owns the stream, the guard stops
// and reports it through the owner-lost callback.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "signaling/probe_config.h"
#include "signaling/session_bootstrap.h"

namespace velmora::app {

class PrimaryStreamGuard {
 public:
  struct Timing {
    std::chrono::milliseconds heartbeat_interval{3000};
    // How long Stop waits for the release call before it goes on.
    std::chrono::milliseconds release_wait{2000};
  };

  PrimaryStreamGuard(velmora::ProbeConfig config, velmora::EdgeSessionInfo edge,
                     std::function<void(std::wstring)> log, std::function<void()> on_owner_lost);
  PrimaryStreamGuard(velmora::ProbeConfig config, velmora::EdgeSessionInfo edge,
                     std::function<void(std::wstring)> log, std::function<void()> on_owner_lost,
                     Timing timing);
  ~PrimaryStreamGuard();
  PrimaryStreamGuard(const PrimaryStreamGuard&) = delete;
  PrimaryStreamGuard& operator=(const PrimaryStreamGuard&) = delete;

  // Called once, on the heartbeat thread, when the service refuses the
  // user's token (HTTP 401): the heartbeats end. Set before Start.
  void SetUnauthorizedCallback(std::function<void()> on_unauthorized) {
    on_unauthorized_ = std::move(on_unauthorized);
  }

  // False (doing nothing) unless watch, control, a client id and a lease
  // version from the bootstrap are all present and no heartbeat runs yet.
  bool Start();
  // Stops without a release (the lease is no longer ours, or was never used).
  void SkipReleaseAndStop();
  // Stops, joins the heartbeat thread and sends the release unless skipped.
  void Stop();

  // The body both endpoints take, compact and sorted.
  std::string LeaseRequestBody() const;
  std::string EndpointUrl(const char* path) const;

 private:
  bool Eligible() const;
  void HeartbeatThread();
  // Returns whether heartbeats go on.
  bool SendHeartbeat();
  void SendRelease();
  void Log(std::wstring text) const;

  const velmora::ProbeConfig config_;
  const velmora::EdgeSessionInfo edge_;
  const std::function<void(std::wstring)> log_;
  const std::function<void()> on_owner_lost_;
  std::function<void()> on_unauthorized_;
  const Timing timing_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> skip_release_{false};
  std::mutex mutex_;  // only for the heartbeat wait
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace velmora::app
