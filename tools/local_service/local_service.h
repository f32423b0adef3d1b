#pragma once
// The loopback stand-in for the cloud service: its REST API over HTTP or
// HTTPS on a port of 127.0.0.1, with seeded in-memory state, per-path faults
// and a record of every request. Other parts of the stand-in (session
// bootstrap, edge signaling) add their routes through `extra_routes`.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/local_service/fault_plan.h"
#include "tools/local_service/request_log.h"
#include "tools/local_service/service_state.h"

namespace httplib {
class Server;
}

namespace velmora::local_service {

// What every route shares; it outlives the server's threads.
struct LocalServiceContext {
  explicit LocalServiceContext(nlohmann::json seed) : state(std::move(seed)) {}
  ServiceState state;
  RequestLog requests;
  FaultPlan faults;
};

using RouteRegistrar = std::function<void(httplib::Server& server, LocalServiceContext& context)>;

struct LocalServiceOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  nlohmann::json seed = nlohmann::json::object();
  // Both set: HTTPS with this certificate chain and key (PEM files).
  std::string tls_cert_path;
  std::string tls_key_path;
  // Run before the REST routes' catch-all, in order.
  std::vector<RouteRegistrar> extra_routes;
};

class LocalService {
 public:
  // Binds and starts serving on a thread of its own; throws
  // std::runtime_error when the port or the certificate cannot be used.
  static std::unique_ptr<LocalService> Start(LocalServiceOptions options);
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  int port() const { return port_; }
  bool tls() const { return tls_; }
  // "http://127.0.0.1:<port>" (or https), no trailing slash.
  std::string BaseUrl() const;

  LocalServiceContext& context() { return *context_; }
  ServiceState& state() { return context_->state; }
  RequestLog& requests() { return context_->requests; }
  FaultPlan& faults() { return context_->faults; }

  void Stop();

 private:
  LocalService() = default;

  // Order matters: the server's threads use the context, so the context is
  // declared first and destroyed last.
  std::unique_ptr<LocalServiceContext> context_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace velmora::local_service
