#include "tools/local_service/local_edge.h"

#include "tools/local_service/session_routes.h"

namespace velmora::local_service {

LocalEdge StartLocalEdge(LocalEdgeOptions options, LocalServiceOptions& service_options) {
  LocalEdge edge;
  edge.book = std::make_shared<EdgeSessionBook>();
  EdgeServerOptions server_options;
  server_options.bind_address = options.host;
  server_options.port = static_cast<std::uint16_t>(options.port);
  if (!options.tls_cert_path.empty() && !options.tls_key_path.empty()) {
    server_options.tls = EdgeTlsFiles{options.tls_cert_path, options.tls_key_path};
  }
  server_options.handler_factory = std::move(options.handler_factory);
  server_options.token_check = [book = edge.book](const std::string& token) { return book->Check(token); };
  edge.server = EdgeServer::Start(std::move(server_options));
  service_options.extra_routes.push_back(MakeSessionRoutes(edge.book, edge.server->BaseUrl()));
  return edge;
}

}  // namespace velmora::local_service
