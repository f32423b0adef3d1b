#pragma once
// The edge server's signaling channel: a WebSocket carrying JSON text
// messages both ways (offer, answer, candidates, edge errors, debug texts).

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class SignalingConnection {
 public:
  virtual ~SignalingConnection() = default;
  // The subprotocol the server chose; empty when it named none.
  virtual std::string_view NegotiatedSubprotocol() const = 0;
  // Sends one whole text message. Throws "signaling connection is already
  // closed." once closed.
  virtual void SendText(std::string_view text) = 0;
  // The next text message, waiting at most 500 ms; throws a text containing
  // "timed out" when nothing came; no value once closed and drained.
  virtual std::optional<std::string> ReceiveText() = 0;
  // Closes and waits for the reader thread. Safe to call twice.
  virtual void Close() = 0;
};

// The CA bundle wss trusts: the file VELMORA_CA_BUNDLE names when set (the
// same switch as the HTTP requests, for a test-made CA), else the system's.
std::string DefaultSignalingCaBundle();

struct SignalingConnectOptions {
  // Trust anchors for wss. Verification of the peer and its host name
  // always happens; this only chooses which CAs are trusted.
  std::string ca_bundle_path = DefaultSignalingCaBundle();
  // Bounds the TCP connect, the TLS handshake and the upgrade reply.
  std::chrono::milliseconds handshake_timeout{10000};
  // One message (all its fragments) may not exceed this.
  std::size_t max_message_bytes = 16u * 1024u * 1024u;
  // While received but unread messages hold this many bytes, the reader
  // stops taking more from the socket.
  std::size_t max_queued_bytes = 64u * 1024u * 1024u;
};

// Opens the WebSocket at a ws:// or wss:// URL, offering the subprotocols
// "edge-webrtc-v1" and "velmora-token." + token. Blocks until the upgrade is
// complete; throws std::runtime_error.
std::unique_ptr<SignalingConnection> CreateSignalingConnection(const std::string& url, const std::string& token);
std::unique_ptr<SignalingConnection> CreateSignalingConnection(const std::string& url, const std::string& token,
                                                               const SignalingConnectOptions& options);

}  // namespace velmora

namespace velmora {

struct SignalingProbeResult {
  bool connected = false;
  bool sent = false;
  std::string subprotocol;
};

// A diagnostic: connects, sends one client_debug text, closes. Throws what
// CreateSignalingConnection throws.
SignalingProbeResult ProbeSignalingConnection(const std::string& url, const std::string& token);

}  // namespace velmora
