#include "signaling/websocket_frame.h"

namespace velmora {

std::string EncodeClientFrame(std::uint8_t opcode, std::string_view payload,
                              const std::array<std::uint8_t, 4>& mask) {
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  const std::uint64_t length = payload.size();
  if (length <= 125) {
    frame.push_back(static_cast<char>(0x80 | length));
  } else if (length <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>((length >> 8) & 0xFF));
    frame.push_back(static_cast<char>(length & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
  }
  for (std::uint8_t byte : mask) {
    frame.push_back(static_cast<char>(byte));
  }
  const std::size_t header_size = frame.size();
  frame.resize(header_size + payload.size());
  char* out = frame.data() + header_size;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out[i] = static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]);
  }
  return frame;
}

ServerFrame ParseServerFrame(std::string_view input) {
  ServerFrame frame;
  if (input.size() < 2) {
    return frame;
  }
  const auto byte0 = static_cast<std::uint8_t>(input[0]);
  const auto byte1 = static_cast<std::uint8_t>(input[1]);
  frame.fin = (byte0 & 0x80) != 0;
  frame.opcode = byte0 & 0x0F;
  const bool masked = (byte1 & 0x80) != 0;
  const std::uint8_t code = byte1 & 0x7F;

  std::size_t offset = 2;
  std::uint64_t length = code;
  if (code >= 126) {
    const std::size_t extended = code == 126 ? 2 : 8;
    if (input.size() < offset + extended) {
      return frame;
    }
    length = 0;
    for (std::size_t i = 0; i < extended; ++i) {
      length = (length << 8) | static_cast<std::uint8_t>(input[offset + i]);
    }
    offset += extended;
  }
  frame.declared_length = length;
  if (length > kMaxServerFramePayload) {
    frame.status = ServerFrame::Status::kTooLarge;
    return frame;
  }
  std::uint8_t mask[4] = {0, 0, 0, 0};
  if (masked) {
    if (input.size() < offset + 4) {
      return frame;
    }
    for (std::size_t i = 0; i < 4; ++i) {
      mask[i] = static_cast<std::uint8_t>(input[offset + i]);
    }
    offset += 4;
  }
  const auto payload_size = static_cast<std::size_t>(length);
  if (input.size() - offset < payload_size) {
    return frame;
  }
  frame.payload.assign(input.substr(offset, payload_size));
  if (masked) {
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
      frame.payload[i] = static_cast<char>(static_cast<std::uint8_t>(frame.payload[i]) ^ mask[i % 4]);
    }
  }
  frame.frame_size = offset + payload_size;
  frame.status = ServerFrame::Status::kComplete;
  return frame;
}

}  // namespace velmora
