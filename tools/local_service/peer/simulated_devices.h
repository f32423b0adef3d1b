#pragma once
// The phones behind the local service's peers, one per device id, made when
// a session for the device first connects: each keeps its own control texts,
// clipboard and picture, so several devices can be driven at once (group
// control). Every text also goes to one record of all devices, in arrival
// order.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/local_service/edge/edge_session_handler.h"
#include "tools/local_service/peer/device_control.h"
#include "tools/local_service/peer/device_picture.h"

namespace velmora::local_service {

struct WebRtcPeerOptions;

class SimulatedDevices {
 public:
  struct Device {
    std::shared_ptr<DeviceControlState> control;
    std::shared_ptr<DevicePicture> picture;
  };

  explicit SimulatedDevices(std::shared_ptr<DeviceControlState> all);

  Device For(std::int64_t device_id);
  std::optional<Device> Find(std::int64_t device_id) const;
  std::vector<std::int64_t> Ids() const;
  const std::shared_ptr<DeviceControlState>& all() const { return all_; }
  // Every device's clipboard, also of devices that connect later.
  void SetClipboardOfAll(const std::string& text);

 private:
  const std::shared_ptr<DeviceControlState> all_;
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::int64_t, Device> devices_;
  std::optional<std::string> clipboard_for_new_;
};

// A peer per WebSocket that plays and controls the simulated phone of the
// session's device.
EdgeSessionHandlerFactory MakeSimulatedDevicePeerFactory(WebRtcPeerOptions options,
                                                         std::shared_ptr<SimulatedDevices> devices);

}  // namespace velmora::local_service
