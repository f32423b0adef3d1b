#include "signaling/websocket_upgrade.h"

#include <random>
#include <stdexcept>

namespace velmora {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    c = LowerAscii(c);
  }
  return lowered;
}

}  // namespace

std::string MakeTokenSubprotocol(const std::string& token) { return "velmora-token." + token; }

std::string Base64Encode(const unsigned char* data, std::size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((length + 2) / 3 * 4);
  for (std::size_t i = 0; i < length; i += 3) {
    const std::size_t left = length - i;
    std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
    if (left > 1) {
      group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    }
    if (left > 2) {
      group |= data[i + 2];
    }
    text.push_back(kAlphabet[(group >> 18) & 0x3F]);
    text.push_back(kAlphabet[(group >> 12) & 0x3F]);
    text.push_back(left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    text.push_back(left > 2 ? kAlphabet[group & 0x3F] : '=');
  }
  return text;
}

std::string MakeWebSocketKey() {
  std::random_device source;
  unsigned char bytes[16];
  for (unsigned char& byte : bytes) {
    byte = static_cast<unsigned char>(source() & 0xFF);
  }
  return Base64Encode(bytes, sizeof bytes);
}

std::string BuildUpgradeRequest(const std::string& path_and_query, const std::string& host, std::uint16_t port,
                                const std::string& key, const std::string& token_subprotocol) {
  std::string request;
  request += "GET " + path_and_query + " HTTP/1.1\r\n";
  request += "Host: " + host + ":" + std::to_string(port) + "\r\n";
  request += "Upgrade: websocket\r\n";
  request += "Connection: Upgrade\r\n";
  request += "Sec-WebSocket-Version: 13\r\n";
  request += "Sec-WebSocket-Key: " + key + "\r\n";
  request += "Sec-WebSocket-Protocol: edge-webrtc-v1, " + token_subprotocol + "\r\n";
  request += "\r\n";
  return request;
}

std::string TrimHeaderValue(std::string value) {
  const std::size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  value.erase(0, first);
  const std::size_t last = value.find_last_not_of("\t\r ");
  value.erase(last + 1);
  return value;
}

std::optional<std::string> FindResponseHeader(const std::string& response, std::string_view name) {
  const std::string wanted = LowerAscii(name);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = response.find("\r\n", start);
    if (end == std::string::npos) {
      return std::nullopt;
    }
    const std::string_view line(response.data() + start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && LowerAscii(line.substr(0, colon)) == wanted) {
      return TrimHeaderValue(std::string(line.substr(colon + 1)));
    }
    start = end + 2;
  }
}

UpgradeReply ParseUpgradeReply(const std::string& received) {
  UpgradeReply reply;
  const std::size_t blank = received.find("\r\n\r\n");
  if (blank == std::string::npos) {
    if (received.size() > kMaxUpgradeResponseBytes) {
      reply.status = UpgradeReply::Status::kTooLarge;
    }
    return reply;
  }
  const std::size_t header_end = blank + 4;
  if (header_end > kMaxUpgradeResponseBytes) {
    reply.status = UpgradeReply::Status::kTooLarge;
    return reply;
  }
  const std::string headers = received.substr(0, header_end);
  if (headers.rfind("HTTP/1.1 101", 0) != 0 && headers.rfind("HTTP/1.0 101", 0) != 0) {
    reply.status = UpgradeReply::Status::kRefused;
    reply.status_line = headers.substr(0, headers.find("\r\n"));
    return reply;
  }
  reply.status = UpgradeReply::Status::kAccepted;
  reply.subprotocol = FindResponseHeader(headers, "Sec-WebSocket-Protocol").value_or(std::string{});
  reply.after_headers = received.substr(header_end);
  return reply;
}

UpgradeResult PerformWebSocketUpgrade(Transport& transport, const std::string& path_and_query,
                                      const std::string& host, std::uint16_t port, const std::string& key,
                                      const std::string& token_subprotocol, const std::string& label,
                                      std::chrono::milliseconds timeout) {
  transport.WriteAll(BuildUpgradeRequest(path_and_query, host, port, key, token_subprotocol));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string received;
  for (;;) {
    UpgradeReply reply = ParseUpgradeReply(received);
    switch (reply.status) {
      case UpgradeReply::Status::kAccepted:
        return UpgradeResult{std::move(reply.subprotocol), std::move(reply.after_headers)};
      case UpgradeReply::Status::kRefused:
        throw std::runtime_error(label + " WebSocket upgrade failed: " + reply.status_line);
      case UpgradeReply::Status::kTooLarge:
        throw std::runtime_error(label + " WebSocket upgrade response is too large.");
      case UpgradeReply::Status::kIncomplete:
        break;
    }
    if (transport.PeerClosed()) {
      throw std::runtime_error(label + " WebSocket upgrade failed: the server closed the connection before it replied.");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error(label + " WebSocket upgrade reply did not arrive within " +
                               std::to_string(timeout.count()) + " ms.");
    }
    received += transport.ReadSome();
  }
}

}  // namespace velmora
