#pragma once
// Test control of the device behind the WebRTC peer and of the primary
// stream, for tests that run the local service as a process of its own:
//   GET  /test/device/control-texts        {"texts": [every control text received]}
//        ?device_id=N                      the texts of that simulated device only
//   POST /test/device/clipboard            {"text": "..."} sets the device's clipboard
//                                          (with "device_id": that device's only)
//   GET  /test/device/state?device_id=N    what the device shows: {"touch", "typed",
//                                          "last_key", "clipboard", "channel_closed"}
//   POST /test/device/orientation          {"device_id", "landscape": bool}: the phone
//                                          turns; its stream follows from the next
//                                          frame (a later session starts that way)
//   POST /test/device/hang-up              {"device_id", "type", "action"}: the device
//                                          closes its control channel on the first
//                                          such message it receives
//   POST /test/primary-stream/owner        {"other_client_owns": bool}

#include <memory>

#include "tools/local_service/local_service.h"
#include "tools/local_service/peer/device_control.h"
#include "tools/local_service/peer/simulated_devices.h"
#include "tools/local_service/primary_stream_routes.h"

namespace velmora::local_service {

RouteRegistrar DeviceTestRoutes(std::shared_ptr<DeviceControlState> device,
                                std::shared_ptr<PrimaryStreamLeases> leases,
                                std::shared_ptr<SimulatedDevices> devices = nullptr);

}  // namespace velmora::local_service
