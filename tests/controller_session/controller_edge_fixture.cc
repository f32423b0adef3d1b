#include "tests/controller_session/controller_edge_fixture.h"

#include <fstream>
#include <random>
#include <utility>

namespace velmora::app::testing {
namespace {

class ScriptedHandler final : public local_service::EdgeSessionHandler {
 public:
  ScriptedHandler(EdgeScript script, local_service::EdgeSendText send)
      : script_(std::move(script)), send_(std::move(send)) {}
  void OnText(const std::string& text) override { script_(text, send_); }

 private:
  EdgeScript script_;
  local_service::EdgeSendText send_;
};

}  // namespace

ControllerEdgeFixture::ControllerEdgeFixture(local_service::EdgeSessionHandlerFactory handler_factory) {
  std::random_device random;
  folder_ = std::filesystem::temp_directory_path() /
            ("velmora-controller-test-" + std::to_string(random()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(folder_);
  leases_ = std::make_shared<local_service::PrimaryStreamLeases>();
  local_service::LocalServiceOptions options;
  options.seed = nlohmann::json::parse(R"({"accounts":[{"phone":"13800000000","tokens":["tok-1"]}]})");
  options.extra_routes.push_back(local_service::PrimaryStreamRoutes(leases_));
  local_service::LocalEdgeOptions edge_options;
  edge_options.handler_factory = std::move(handler_factory);
  edge_ = local_service::StartLocalEdge(std::move(edge_options), options);
  service_ = local_service::LocalService::Start(std::move(options));
}

ControllerEdgeFixture::~ControllerEdgeFixture() {
  service_->faults().Shutdown();
  service_.reset();
  if (edge_.server) edge_.server->Stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string ControllerEdgeFixture::WriteConfig(const nlohmann::json& overrides) {
  nlohmann::json config = {{"api_base_url", service_->BaseUrl()},
                           {"user_token", "tok-1"},
                           {"client_id", "client-7"},
                           {"platform", "app"},
                           {"device_id", 42},
                           {"ttl_seconds", 1200},
                           {"watch", true},
                           {"control", true},
                           {"transport_mode", "direct"}};
  config.update(overrides);
  const auto path = folder_ / ("probe.stream." + std::to_string(++configs_written_) + ".json");
  std::ofstream(path) << config.dump();
  return path.string();
}

local_service::EdgeSessionHandlerFactory ControllerEdgeFixture::ScriptedFactory(EdgeScript script) {
  return [script = std::move(script)](const local_service::EdgeSessionInfo&, local_service::EdgeSendText send) {
    return std::make_unique<ScriptedHandler>(script, std::move(send));
  };
}

}  // namespace velmora::app::testing
