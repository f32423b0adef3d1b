#pragma once
// The edge beside the REST service: the edge server on a port of its own and
// the bootstrap routes that book sessions on it.

#include <memory>
#include <string>

#include "tools/local_service/edge/edge_server.h"
#include "tools/local_service/edge/edge_session_book.h"
#include "tools/local_service/local_service.h"

namespace velmora::local_service {

struct LocalEdgeOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  // Both set: the edge speaks https and wss with this chain and key.
  std::string tls_cert_path;
  std::string tls_key_path;
  // Empty: the scripted handler answers.
  EdgeSessionHandlerFactory handler_factory;
};

struct LocalEdge {
  std::shared_ptr<EdgeSessionBook> book;
  std::unique_ptr<EdgeServer> server;
};

// Starts the edge and adds the bootstrap routes, which point at it, to
// `service_options`; start the service afterwards.
LocalEdge StartLocalEdge(LocalEdgeOptions options, LocalServiceOptions& service_options);

}  // namespace velmora::local_service
