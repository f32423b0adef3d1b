#include "tools/local_service/local_service.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "tools/local_service/rest_routes.h"
#include "tools/local_service/route_support.h"

namespace velmora::local_service {

std::unique_ptr<LocalService> LocalService::Start(LocalServiceOptions options) {
  std::unique_ptr<LocalService> service(new LocalService());
  service->context_ = std::make_unique<LocalServiceContext>(std::move(options.seed));
  service->host_ = options.host;
  if (!options.tls_cert_path.empty() || !options.tls_key_path.empty()) {
    auto tls_server = std::make_unique<httplib::SSLServer>(options.tls_cert_path.c_str(), options.tls_key_path.c_str());
    if (!tls_server->is_valid()) {
      throw std::runtime_error("local service: cannot use the TLS certificate " + options.tls_cert_path +
                               " with key " + options.tls_key_path);
    }
    service->server_ = std::move(tls_server);
    service->tls_ = true;
  } else {
    service->server_ = std::make_unique<httplib::Server>();
  }

  httplib::Server& server = *service->server_;
  LocalServiceContext& context = *service->context_;
  RegisterControlRoutes(server, context);
  RegisterAccountRoutes(server, context);
  RegisterFileRoutes(server, context);
  RegisterShopRoutes(server, context);
  RegisterLendingRoutes(server, context);
  RegisterAdbRoutes(server, context);
  RegisterUpdateRoutes(server, context);
  for (const RouteRegistrar& registrar : options.extra_routes) registrar(server, context);
  // Anything else is recorded and answered as the service answers an
  // unknown path.
  for (const char* method : {"GET", "POST"}) {
    AddRoute(server, context, method, ".*", [](const httplib::Request&, httplib::Response& response) {
      ReplyMessage(response, 404, "接口不存在");
    });
  }

  if (options.port == 0) {
    service->port_ = server.bind_to_any_port(options.host);
  } else {
    service->port_ = server.bind_to_port(options.host, options.port) ? options.port : -1;
  }
  if (service->port_ <= 0) {
    throw std::runtime_error("local service: cannot listen on " + options.host + ":" + std::to_string(options.port));
  }
  service->thread_ = std::thread([&server] { server.listen_after_bind(); });
  // stop() is ignored until the server runs, so a caller that stops at once
  // must not get the service before then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server.is_running()) throw std::runtime_error("local service: the server did not start");
  return service;
}

LocalService::~LocalService() { Stop(); }

void LocalService::Stop() {
  if (!server_) return;
  context_->faults.Shutdown();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LocalService::BaseUrl() const {
  return std::string(tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

}  // namespace velmora::local_service
