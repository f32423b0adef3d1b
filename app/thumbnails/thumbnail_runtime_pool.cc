#include "app/thumbnails/thumbnail_runtime_pool.h"

#include <exception>
#include <utility>

#include "base/install_root.h"
#include "base/normalization.h"
#include "base/text_conversion.h"
#include "signaling/probe_config.h"

namespace velmora::app {

ShellThumbnailRuntimePool::ShellThumbnailRuntimePool(bool loopback_only, RuntimeFactory factory,
                                                     OverrideReader read_override)
    : loopback_only_(loopback_only), factory_(std::move(factory)), read_override_(std::move(read_override)) {}

std::string ShellThumbnailRuntimePool::ReadProbeBackendOverride() {
  try {
    return velmora::LoadProbeConfig(WideToUtf8(ProbeLocalConfigPath())).h265_backend_override;
  } catch (...) {
    // A missing or invalid file only leaves the choice to the environment.
    return {};
  }
}

std::shared_ptr<vykrtc::Runtime> ShellThumbnailRuntimePool::AcquireRuntime(const std::shared_ptr<ShellLogState>& log,
                                                                          const std::string& transport_mode) {
  std::lock_guard lock(mutex_);
  const std::string requested = NormalizeTransportMode(transport_mode);
  if (runtime_) {
    if (transport_mode_ == requested) return runtime_;
    ShellLog(log, L"[thumb] shared_runtime_reset transport_changed old=" + Utf8ToWide(transport_mode_) +
                      L" new=" + Utf8ToWide(requested));
    // Sessions started on it keep it until they end.
    runtime_.reset();
  }
  vykrtc::RuntimeConfig config;
  config.force_relay = IsTurnTransportMode(requested);
  config.d3d12_direct_output = false;
  config.profile = "interactive";
  config.h265_backend_override = read_override_ ? read_override_() : std::string();
  config.loopback_only = loopback_only_;
  try {
    std::unique_ptr<vykrtc::Runtime> created = factory_ ? factory_(config) : nullptr;
    runtime_ = std::move(created);
  } catch (const std::exception& error) {
    ShellLog(log, L"[thumb] shared_runtime_create_exception error=" + Utf8ToWide(error.what()));
    runtime_.reset();
  } catch (...) {
    ShellLog(log, std::wstring(L"[thumb] shared_runtime_create_unknown_exception"));
    runtime_.reset();
  }
  transport_mode_ = requested;
  ShellLog(log, std::wstring(L"[thumb] shared_runtime_create result=") + (runtime_ ? L"1" : L"0") +
                    L" transport=" + Utf8ToWide(transport_mode_) + L" backend_override=" +
                    Utf8ToWide(config.h265_backend_override));
  return runtime_;
}

std::shared_ptr<vykrtc::Runtime> ShellThumbnailRuntimePool::TakeRuntime() {
  std::lock_guard lock(mutex_);
  return std::exchange(runtime_, nullptr);
}

}  // namespace velmora::app
