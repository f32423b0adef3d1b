#include "signaling/signaling_connection.h"

#include "signaling/win7_signaling_connection.h"

namespace velmora {

std::unique_ptr<SignalingConnection> CreateSignalingConnection(const std::string& url, const std::string& token) {
  return CreateSignalingConnection(url, token, SignalingConnectOptions{});
}

std::unique_ptr<SignalingConnection> CreateSignalingConnection(const std::string& url, const std::string& token,
                                                               const SignalingConnectOptions& options) {
  return ConnectWin7Signaling(url, token, options);
}

SignalingProbeResult ProbeSignalingConnection(const std::string& url, const std::string& token) {
  SignalingProbeResult result;
  std::unique_ptr<SignalingConnection> connection = CreateSignalingConnection(url, token);
  result.connected = true;
  result.subprotocol = std::string(connection->NegotiatedSubprotocol());
  connection->SendText(R"({"type":"client_debug","debug_kind":"probe","debug_text":"native bootstrap ok"})");
  result.sent = true;
  connection->Close();
  return result;
}

}  // namespace velmora
