#include "tools/local_service/edge/scripted_edge_handler.h"

#include <nlohmann/json.hpp>

namespace velmora::local_service {
namespace {

class ScriptedEdgeHandler final : public EdgeSessionHandler {
 public:
  explicit ScriptedEdgeHandler(EdgeSendText send) : send_(std::move(send)) {}

  void OnText(const std::string& text) override {
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
      SendError("message is not a JSON object with a type");
      return;
    }
    const std::string type = message["type"].get<std::string>();
    if (type == "offer") {
      send_(nlohmann::json{{"type", "answer"},
                           {"answer", {{"type", "answer"}, {"sdp", "v=0\r\ns=scripted-edge\r\n"}}}}
                .dump());
      send_(nlohmann::json{{"type", "candidate"},
                           {"candidate",
                            {{"candidate", "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host"},
                             {"sdpMid", "0"},
                             {"sdpMLineIndex", 0}}}}
                .dump());
    } else if (type == "echo") {
      send_(text);
    } else if (type == "candidate" || type == "client_debug") {
      // Accepted without a reply, as the edge does.
    } else {
      SendError("unsupported message type");
    }
  }

 private:
  void SendError(const std::string& text) { send_(nlohmann::json{{"type", "error"}, {"error", text}}.dump()); }

  EdgeSendText send_;
};

}  // namespace

std::unique_ptr<EdgeSessionHandler> MakeScriptedEdgeHandler(const EdgeSessionInfo& /*info*/, EdgeSendText send) {
  return std::make_unique<ScriptedEdgeHandler>(std::move(send));
}

}  // namespace velmora::local_service
