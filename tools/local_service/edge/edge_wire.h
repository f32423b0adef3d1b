#pragma once
// Hand-made WebSocket bytes for the edge's test modes: server frames, the
// 101 reply, decoding of the client's masked frames and the byte scripts.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/local_service/edge/edge_server.h"

namespace velmora::local_service {

std::string EncodeServerFrame(std::uint8_t opcode, bool fin, const std::string& payload);

// Sec-WebSocket-Accept for a client key.
std::string WebSocketAccept(const std::string& client_key);

// "HTTP/1.1 101 ..." with the accept value and, unless empty, the subprotocol.
std::string SwitchingProtocolsReply(const std::string& client_key, const std::string& subprotocol);

// Takes every whole client frame off the front of `input`.
std::vector<ObservedFrame> TakeClientFrames(std::string& input);

struct ScriptStep {
  std::string bytes;
  std::chrono::milliseconds pause_after{0};
};

struct EdgeScript {
  std::vector<ScriptStep> steps;
  bool close_after = false;  // drop the socket without a close frame
};

// The bytes a test mode sends; the first step starts with the 101 reply
// (`reply`), except where the mode is about the reply itself.
EdgeScript ScriptForMode(EdgeTestMode mode, const std::string& reply);

}  // namespace velmora::local_service
