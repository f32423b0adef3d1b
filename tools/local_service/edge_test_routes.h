#pragma once
// Test control of the edge, for tests that run the local service as a
// process of its own:
//   GET  /test/edge/sessions         the registry's snapshot (open sockets by
//                                    device and route, their peers, and the
//                                    thumbnail starts before their offers)
//   POST /test/edge/thumbnail-fault  {"device_id": n, "fault": "none" |
//                                    "no_answer" | "error" | "close"}

#include <memory>

#include "tools/local_service/edge_session_registry.h"
#include "tools/local_service/local_service.h"

namespace velmora::local_service {

RouteRegistrar EdgeTestRoutes(std::shared_ptr<EdgeSessionRegistry> registry);

}  // namespace velmora::local_service
