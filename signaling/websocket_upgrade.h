#pragma once
// The hand-made WebSocket upgrade: the request bytes, the reading of the
// server's reply and the pieces both need.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signaling/transport.h"

namespace velmora {

inline constexpr std::size_t kMaxUpgradeResponseBytes = 65536;

// "velmora-token." followed by the token.
std::string MakeTokenSubprotocol(const std::string& token);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const unsigned char* data, std::size_t length);

// 16 bytes of the system's random source, Base64 encoded (24 characters).
std::string MakeWebSocketKey();

// The request, byte for byte; the Host line always carries the port.
std::string BuildUpgradeRequest(const std::string& path_and_query, const std::string& host, std::uint16_t port,
                                const std::string& key, const std::string& token_subprotocol);

// First match of `name` (any letter case) among the reply's header lines,
// its value trimmed.
std::optional<std::string> FindResponseHeader(const std::string& response, std::string_view name);

// Leading spaces and tabs; trailing tabs, carriage returns and spaces.
std::string TrimHeaderValue(std::string value);

struct UpgradeReply {
  enum class Status { kIncomplete, kTooLarge, kRefused, kAccepted };
  Status status = Status::kIncomplete;
  std::string status_line;    // kRefused: the first line of the reply
  std::string subprotocol;    // kAccepted: empty when the server named none
  std::string after_headers;  // kAccepted: bytes that followed the blank line
};

// Reads what has arrived so far of the server's reply.
UpgradeReply ParseUpgradeReply(const std::string& received);

struct UpgradeResult {
  std::string subprotocol;
  // Frames the server sent right behind its reply; the reader starts here.
  std::string initial_input;
};

// Writes the request and waits at most `timeout` for the whole reply. The
// failure texts start with `label` ("Win7" or "mbedTLS").
UpgradeResult PerformWebSocketUpgrade(Transport& transport, const std::string& path_and_query,
                                      const std::string& host, std::uint16_t port, const std::string& key,
                                      const std::string& token_subprotocol, const std::string& label,
                                      std::chrono::milliseconds timeout);

}  // namespace velmora
