#pragma once
// The service's REST API as the client calls it, grouped by area.

namespace httplib {
class Server;
}

namespace velmora::local_service {

struct LocalServiceContext;

void RegisterAccountRoutes(httplib::Server& server, LocalServiceContext& context);
void RegisterFileRoutes(httplib::Server& server, LocalServiceContext& context);
void RegisterShopRoutes(httplib::Server& server, LocalServiceContext& context);
void RegisterLendingRoutes(httplib::Server& server, LocalServiceContext& context);
void RegisterAdbRoutes(httplib::Server& server, LocalServiceContext& context);
// The update manifest and package downloads, with their test controls.
void RegisterUpdateRoutes(httplib::Server& server, LocalServiceContext& context);
// Fault and request-log control for tests that run the executable.
void RegisterControlRoutes(httplib::Server& server, LocalServiceContext& context);

}  // namespace velmora::local_service
