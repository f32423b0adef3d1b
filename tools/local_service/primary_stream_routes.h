#pragma once
// The service's primary-stream lease: "/primary-stream/heartbeat" keeps a
// client's claim on a device's stream, "/primary-stream/release" gives it
// back. A test can make another client the owner, so that the next
// heartbeat answers {"owner": false}.

#include <atomic>
#include <memory>

#include "tools/local_service/local_service.h"

namespace velmora::local_service {

class PrimaryStreamLeases {
 public:
  void SetOtherClientOwns(bool other_owns) { other_client_owns_.store(other_owns); }
  bool OtherClientOwns() const { return other_client_owns_.load(); }

 private:
  std::atomic<bool> other_client_owns_{false};
};

RouteRegistrar PrimaryStreamRoutes(std::shared_ptr<PrimaryStreamLeases> leases);

}  // namespace velmora::local_service
