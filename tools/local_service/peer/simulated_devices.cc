#include "tools/local_service/peer/simulated_devices.h"

#include <cstdlib>

#include "tools/local_service/peer/webrtc_peer.h"

namespace velmora::local_service {

SimulatedDevices::SimulatedDevices(std::shared_ptr<DeviceControlState> all) : all_(std::move(all)) {}

SimulatedDevices::Device SimulatedDevices::For(std::int64_t device_id) {
  std::lock_guard lock(mutex_);
  auto found = devices_.find(device_id);
  if (found != devices_.end()) return found->second;
  Device device;
  device.control = std::make_shared<DeviceControlState>();
  if (clipboard_for_new_) device.control->SetClipboard(*clipboard_for_new_);
  device.picture = std::make_shared<DevicePicture>(device_id, device.control);
  devices_.emplace(device_id, device);
  return device;
}

std::optional<SimulatedDevices::Device> SimulatedDevices::Find(std::int64_t device_id) const {
  std::lock_guard lock(mutex_);
  const auto found = devices_.find(device_id);
  if (found == devices_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::int64_t> SimulatedDevices::Ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> ids;
  for (const auto& [id, device] : devices_) ids.push_back(id);
  return ids;
}

void SimulatedDevices::SetClipboardOfAll(const std::string& text) {
  std::lock_guard lock(mutex_);
  clipboard_for_new_ = text;
  for (auto& [id, device] : devices_) device.control->SetClipboard(text);
}

EdgeSessionHandlerFactory MakeSimulatedDevicePeerFactory(WebRtcPeerOptions options,
                                                         std::shared_ptr<SimulatedDevices> devices) {
  return [options, devices](const EdgeSessionInfo& info, EdgeSendText send) -> std::unique_ptr<EdgeSessionHandler> {
    WebRtcPeerOptions session = options;
    const SimulatedDevices::Device device = devices->For(std::strtoll(info.device_id.c_str(), nullptr, 10));
    session.device = device.control;
    session.picture = device.picture;
    session.all_devices = devices->all();
    return WebRtcPeer::Create(std::move(send), session);
  };
}

}  // namespace velmora::local_service
