#pragma once
// The seam between the edge's signaling WebSocket and whatever answers the
// client on it (the WebRTC peer, or a scripted fake in tests). One handler
// lives per accepted WebSocket and dies when it closes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::local_service {

// Sends one JSON text message to the client. Safe to call from any thread,
// also after the socket closed (then it does nothing).
using EdgeSendText = std::function<void(std::string text)>;

class EdgeSessionHandler {
 public:
  virtual ~EdgeSessionHandler() = default;
  // One text message from the client (offer, candidate, client_debug, ...),
  // called on the edge's socket thread, never concurrently for one handler.
  virtual void OnText(const std::string& text) = 0;
};

// Closes the socket's WebSocket with a close frame (1000). Safe from any
// thread; nothing once the socket has closed.
using EdgeCloseSocket = std::function<void()>;

// What the client has sent on a socket so far, as the socket's kernel counts
// it: later than anything the edge has read and handled, so it tells what
// the client did before the edge got round to it.
struct EdgeReceipt {
  std::uint64_t bytes = 0;  // everything received, the upgrade request included
  bool shut = false;        // the client has closed its side (or reset the socket)
};

struct EdgeSessionInfo {
  std::string session_token;  // from the "velmora-token." subprotocol
  std::string device_id;      // as booked at the service, when known
  std::string route;          // the bootstrap path that booked the token, when known
  EdgeCloseSocket close;      // set by the edge for the handler it makes
  // Set by the edge for a plain (not TLS) socket; called on the edge's socket
  // thread only. Empty when the socket is gone or cannot be read.
  std::function<std::optional<EdgeReceipt>()> receipt;
  std::uint64_t upgrade_bytes = 0;  // the bytes of the upgrade request, with receipt
};

using EdgeSessionHandlerFactory =
    std::function<std::unique_ptr<EdgeSessionHandler>(const EdgeSessionInfo& info, EdgeSendText send)>;

}  // namespace velmora::local_service
