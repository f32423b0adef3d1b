#pragma once
// Test control of the device behind the WebRTC peer and of the primary
// stream, for tests that run the local service as a process of its own:
//   GET  /test/device/control-texts        {"texts": [every control text received]}
//   POST /test/device/clipboard            {"text": "..."} sets the device's clipboard
//   POST /test/primary-stream/owner        {"other_client_owns": bool}

#include <memory>

#include "tools/local_service/local_service.h"
#include "tools/local_service/peer/device_control.h"
#include "tools/local_service/primary_stream_routes.h"

namespace velmora::local_service {

RouteRegistrar DeviceTestRoutes(std::shared_ptr<DeviceControlState> device,
                                std::shared_ptr<PrimaryStreamLeases> leases);

}  // namespace velmora::local_service
