#pragma once
// The one media runtime that all thumbnail sessions of a wall share: made on
// first use, made again when a start asks for the other transport mode, and
// taken away by the shutdown. Start workers ask for it on their own threads;
// the pool's mutex makes them wait for a creation under way and hand them all
// the same runtime.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/foundation/shell_log.h"
#include "vykrtc/runtime.h"

namespace velmora::app {

class ShellThumbnailRuntimePool {
 public:
  using RuntimeFactory = std::function<std::unique_ptr<vykrtc::Runtime>(const vykrtc::RuntimeConfig&)>;
  // The H.265 back-end override of probe.local.json; empty when the file is
  // missing or fails the stream-configuration rules.
  using OverrideReader = std::function<std::string()>;

  // loopback_only: the service (and so its edge) is on this machine; the
  // runtime is made before any booking, so the service's URL decides.
  explicit ShellThumbnailRuntimePool(bool loopback_only, RuntimeFactory factory = vykrtc::CreateRuntime,
                                     OverrideReader read_override = ReadProbeBackendOverride);

  // May be empty (the creation failed); the session then makes its own.
  std::shared_ptr<vykrtc::Runtime> AcquireRuntime(const std::shared_ptr<ShellLogState>& log,
                                                  const std::string& transport_mode);
  // Moves the runtime out; the pool is empty afterwards.
  std::shared_ptr<vykrtc::Runtime> TakeRuntime();

  static std::string ReadProbeBackendOverride();

 private:
  const bool loopback_only_;
  const RuntimeFactory factory_;
  const OverrideReader read_override_;
  std::mutex mutex_;  // held for the whole of every operation
  std::shared_ptr<vykrtc::Runtime> runtime_;
  std::string transport_mode_ = "direct";
};

}  // namespace velmora::app
