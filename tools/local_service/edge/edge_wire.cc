#include "tools/local_service/edge/edge_wire.h"

#include <openssl/sha.h>

namespace velmora::local_service {
namespace {

constexpr std::chrono::milliseconds kPiecePause{600};

std::string Base64(const unsigned char* data, std::size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < length; i += 3) {
    const std::size_t left = length - i;
    std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (left > 2) group |= data[i + 2];
    text.push_back(kAlphabet[(group >> 18) & 0x3F]);
    text.push_back(kAlphabet[(group >> 12) & 0x3F]);
    text.push_back(left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    text.push_back(left > 2 ? kAlphabet[group & 0x3F] : '=');
  }
  return text;
}

std::string LengthHeader(std::uint8_t first_byte, std::uint64_t length) {
  std::string header(1, static_cast<char>(first_byte));
  if (length <= 125) {
    header.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    header.push_back(static_cast<char>(126));
    header.push_back(static_cast<char>(length >> 8));
    header.push_back(static_cast<char>(length & 0xFF));
  } else {
    header.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      header.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
  }
  return header;
}

}  // namespace

std::string EncodeServerFrame(std::uint8_t opcode, bool fin, const std::string& payload) {
  return LengthHeader(static_cast<std::uint8_t>((fin ? 0x80 : 0x00) | opcode), payload.size()) + payload;
}

std::string WebSocketAccept(const std::string& client_key) {
  const std::string joined = client_key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  return Base64(digest, sizeof digest);
}

std::string SwitchingProtocolsReply(const std::string& client_key, const std::string& subprotocol) {
  std::string reply =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      WebSocketAccept(client_key) + "\r\n";
  if (!subprotocol.empty()) {
    reply += "Sec-WebSocket-Protocol: " + subprotocol + "\r\n";
  }
  return reply + "\r\n";
}

std::vector<ObservedFrame> TakeClientFrames(std::string& input) {
  std::vector<ObservedFrame> frames;
  for (;;) {
    if (input.size() < 2) break;
    const auto byte1 = static_cast<std::uint8_t>(input[1]);
    std::size_t offset = 2;
    std::uint64_t length = byte1 & 0x7F;
    if (length >= 126) {
      const std::size_t extended = length == 126 ? 2 : 8;
      if (input.size() < offset + extended) break;
      length = 0;
      for (std::size_t i = 0; i < extended; ++i) {
        length = (length << 8) | static_cast<std::uint8_t>(input[offset + i]);
      }
      offset += extended;
    }
    const bool masked = (byte1 & 0x80) != 0;
    const std::size_t mask_at = offset;
    if (masked) offset += 4;
    if (input.size() < offset || input.size() - offset < length) break;
    ObservedFrame frame;
    frame.opcode = static_cast<std::uint8_t>(input[0]) & 0x0F;
    frame.payload = input.substr(offset, static_cast<std::size_t>(length));
    if (masked) {
      for (std::size_t i = 0; i < frame.payload.size(); ++i) {
        frame.payload[i] = static_cast<char>(frame.payload[i] ^ input[mask_at + i % 4]);
      }
    }
    input.erase(0, offset + static_cast<std::size_t>(length));
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<std::string> ScriptedModeTexts(EdgeTestMode mode) {
  switch (mode) {
    case EdgeTestMode::kSplitFramesWithPauses:
      return {std::string(R"({"type":"candidate","note":")") + std::string(200, 'x') + "\"}",
              R"({"type":"answer","note":"two fragments"})"};
    case EdgeTestMode::kFrameAfterUpgrade:
      return {R"({"type":"answer","note":"right behind the reply"})"};
    case EdgeTestMode::kPingBetweenFragments:
      return {R"({"type":"answer","note":"around a ping"})"};
    case EdgeTestMode::kBinaryFrame:
      return {R"({"type":"candidate","note":"before"})", R"({"type":"candidate","note":"after"})"};
    case EdgeTestMode::kCloseWithoutCloseFrame:
      return {R"({"type":"error","error":"going away"})"};
    case EdgeTestMode::kNoSubprotocolInReply:
      return {R"({"type":"answer","note":"no subprotocol"})"};
    case EdgeTestMode::kCloseFrame:
      return {R"({"type":"candidate","n":1})", R"({"type":"candidate","n":2})"};
    default:
      return {};
  }
}

EdgeScript ScriptForMode(EdgeTestMode mode, const std::string& reply) {
  const std::vector<std::string> texts = ScriptedModeTexts(mode);
  EdgeScript script;
  switch (mode) {
    case EdgeTestMode::kSplitFramesWithPauses: {
      // The first frame is cut inside its header and inside its extended
      // length; the second message comes as two fragments, each cut too.
      const std::string first = EncodeServerFrame(0x1, true, texts[0]);
      const std::string& second_text = texts[1];
      const std::size_t half = second_text.size() / 2;
      const std::string second_a = EncodeServerFrame(0x1, false, second_text.substr(0, half));
      const std::string second_b = EncodeServerFrame(0x0, true, second_text.substr(half));
      script.steps = {
          {reply + first.substr(0, 1), kPiecePause},
          {first.substr(1, 2), kPiecePause},
          {first.substr(3, 40), kPiecePause},
          {first.substr(43) + second_a.substr(0, 5), kPiecePause},
          {second_a.substr(5), kPiecePause},
          {second_b, {}},
      };
      break;
    }
    case EdgeTestMode::kFrameAfterUpgrade:
      script.steps = {{reply + EncodeServerFrame(0x1, true, texts[0]), {}}};
      break;
    case EdgeTestMode::kPingBetweenFragments: {
      const std::string& text = texts[0];
      const std::size_t half = text.size() / 2;
      script.steps = {{reply, {}},
                      {EncodeServerFrame(0x1, false, text.substr(0, half)), std::chrono::milliseconds(50)},
                      {EncodeServerFrame(0x9, true, "ping-payload"), std::chrono::milliseconds(50)},
                      {EncodeServerFrame(0x0, true, text.substr(half)), {}}};
      break;
    }
    case EdgeTestMode::kBinaryFrame:
      script.steps = {{reply + EncodeServerFrame(0x1, true, texts[0]) +
                           EncodeServerFrame(0x2, false, std::string("\x00\x01\x02", 3)) +
                           EncodeServerFrame(0x0, true, std::string("\x03\x04", 2)) +
                           EncodeServerFrame(0x1, true, texts[1]),
                       {}}};
      break;
    case EdgeTestMode::kOversizedFrame: {
      const std::uint64_t length = 16u * 1024u * 1024u + 1u;
      std::string header(1, static_cast<char>(0x81));
      header.push_back(static_cast<char>(127));
      for (int shift = 56; shift >= 0; shift -= 8) {
        header.push_back(static_cast<char>((length >> shift) & 0xFF));
      }
      script.steps = {{reply + header + "{\"type\":", {}}};
      break;
    }
    case EdgeTestMode::kCloseWithoutCloseFrame:
      script.steps = {{reply + EncodeServerFrame(0x1, true, texts[0]), std::chrono::milliseconds(100)}};
      script.close_after = true;
      break;
    case EdgeTestMode::kCloseFrame:
      script.steps = {{reply + EncodeServerFrame(0x1, true, texts[0]) + EncodeServerFrame(0x1, true, texts[1]) +
                           EncodeServerFrame(0x8, true, std::string("\x03\xE8", 2)),
                       {}}};
      break;
    case EdgeTestMode::kNoSubprotocolInReply:
      // The caller builds this reply without the subprotocol.
      script.steps = {{reply + EncodeServerFrame(0x1, true, texts[0]), {}}};
      break;
    case EdgeTestMode::kEndlessUpgradeReply: {
      std::string lines = "HTTP/1.1 101 Switching Protocols\r\n";
      while (lines.size() < 70000) {
        lines += "X-Filler: " + std::string(100, 'f') + "\r\n";
      }
      script.steps = {{lines, {}}};
      break;
    }
    default:
      break;
  }
  return script;
}

}  // namespace velmora::local_service
