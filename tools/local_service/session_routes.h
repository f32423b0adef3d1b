#pragma once
// The service's session bootstrap: "/app-webrtc-h265" for device windows and
// "/sessions/h265" for dashboard thumbnails. Each booking hands out four
// tokens that the edge accepts and points the client at the edge.

#include <memory>
#include <string>

#include "tools/local_service/edge/edge_session_book.h"
#include "tools/local_service/local_service.h"

namespace velmora::local_service {

// `edge_base_url` is what the replies name as edge_url and edge_embed_url.
RouteRegistrar MakeSessionRoutes(std::shared_ptr<EdgeSessionBook> book, std::string edge_base_url);

}  // namespace velmora::local_service
