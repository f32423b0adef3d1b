#pragma once
// A local service with its edge and primary-stream lease on loopback, and a
// stream configuration file that points a controller session at it.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/local_service/local_edge.h"
#include "tools/local_service/local_service.h"
#include "tools/local_service/primary_stream_routes.h"

namespace velmora::app::testing {

// Answers each client text with whatever the test's script says.
using EdgeScript = std::function<void(const std::string& text, const local_service::EdgeSendText& send)>;

class ControllerEdgeFixture {
 public:
  // An empty factory keeps the edge's own answering handler.
  explicit ControllerEdgeFixture(local_service::EdgeSessionHandlerFactory handler_factory = {});
  ~ControllerEdgeFixture();

  // Writes a configuration file with these members over the defaults.
  std::string WriteConfig(const nlohmann::json& overrides = nlohmann::json::object());

  local_service::LocalService& service() { return *service_; }
  local_service::EdgeServer& edge() { return *edge_.server; }
  local_service::PrimaryStreamLeases& leases() { return *leases_; }

  static local_service::EdgeSessionHandlerFactory ScriptedFactory(EdgeScript script);

 private:
  std::filesystem::path folder_;
  std::shared_ptr<local_service::PrimaryStreamLeases> leases_;
  local_service::LocalEdge edge_;
  std::unique_ptr<local_service::LocalService> service_;
  int configs_written_ = 0;
};

}  // namespace velmora::app::testing
