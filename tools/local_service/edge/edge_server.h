#pragma once
// The loopback edge server: "/ice" and the signaling WebSocket "/ws-h265"
// over ws or wss, on a port of its own. Startable in-process on port 0.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/local_service/edge/edge_session_handler.h"

namespace velmora::local_service {

// How the edge behaves on sockets accepted from now on. Every mode but
// kNormal speaks the WebSocket by hand so that the bytes on the wire are
// exactly the ones a test needs.
enum class EdgeTestMode {
  kNormal,                  // Beast WebSocket, messages go to the session handler
  kSplitFramesWithPauses,   // frames cut into pieces, 600 ms between pieces
  kFrameAfterUpgrade,       // a text frame in the same write as the 101 reply
  kPingBetweenFragments,    // text fragment, ping, last fragment
  kBinaryFrame,             // text, binary, text
  kOversizedFrame,          // a frame header declaring 16 MiB + 1 bytes
  kCloseWithoutCloseFrame,  // one text, then the socket closes
  kCloseFrame,              // two texts, then a close frame (1000)
  kNoSubprotocolInReply,    // 101 without Sec-WebSocket-Protocol, then one text
  kEndlessUpgradeReply,     // header lines without end
  kNoUpgradeReply,          // reads the request, never answers
  kSilentTls,               // accepts TCP and never answers the TLS handshake
};

// Texts the scripted modes send, in order.
std::vector<std::string> ScriptedModeTexts(EdgeTestMode mode);

struct EdgeTlsFiles {
  std::string certificate_chain_pem;
  std::string private_key_pem;
};

// Decides whether a session token is valid; no value refuses it.
using EdgeTokenCheck = std::function<std::optional<EdgeSessionInfo>(const std::string& token)>;

struct EdgeServerOptions {
  std::string bind_address = "127.0.0.1";
  std::uint16_t port = 0;
  std::optional<EdgeTlsFiles> tls;
  // Empty: a scripted handler (answers offers, echoes "echo" messages).
  EdgeSessionHandlerFactory handler_factory;
  // Empty: every non-empty token is accepted.
  EdgeTokenCheck token_check;
  nlohmann::json direct_ice_reply = {{"iceServers", nlohmann::json::array()}};
  nlohmann::json turn_ice_reply = {
      {"iceServers",
       {{{"urls", {"turn:127.0.0.1:3478?transport=udp"}}, {"username", "edge-user"}, {"credential", "edge-secret"}}}}};
};

// One frame the edge received from a client.
struct ObservedFrame {
  std::uint8_t opcode = 0;
  std::string payload;
};

class EdgeServer {
 public:
  // Binds, listens and starts the server thread; throws on failure.
  static std::unique_ptr<EdgeServer> Start(EdgeServerOptions options);
  ~EdgeServer();
  EdgeServer(const EdgeServer&) = delete;
  EdgeServer& operator=(const EdgeServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://..." with the bound address.
  std::string BaseUrl() const;
  void SetTestMode(EdgeTestMode mode);

  // The raw upgrade request heads received so far.
  std::vector<std::string> UpgradeRequests() const;
  // Frames received from clients, waiting at most `timeout` for `count`.
  std::vector<ObservedFrame> WaitForClientFrames(std::size_t count, std::chrono::milliseconds timeout) const;
  // Number of WebSockets whose handler is alive.
  int OpenSessionCount() const;

  void Stop();

 private:
  struct Impl;
  explicit EdgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::local_service
