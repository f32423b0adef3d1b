#include "signaling/signaling_connection.h"

#include <cstdlib>

#include "signaling/mbedtls_transport.h"
#include "signaling/win7_signaling_connection.h"

namespace velmora {

std::string DefaultSignalingCaBundle() {
  const char* chosen = std::getenv("VELMORA_CA_BUNDLE");
  return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : std::string(kSystemCaBundlePath);
}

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
