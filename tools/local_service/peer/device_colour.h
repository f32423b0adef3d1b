#pragma once
// The background colour of a device's simulated screen, apart from the peer
// so that a client-side test can look for it on screen.

#include <cstdint>

namespace velmora::local_service {

// Opaque ARGB; hues a golden angle apart, so neighbouring ids differ most.
std::uint32_t DeviceBackgroundArgb(std::int64_t device_id);

}  // namespace velmora::local_service
