#pragma once
// The WebSocket frame codec of the signaling client: masked client frames out,
// server frames in. Pure functions over byte strings, so that a frame that
// arrives in pieces is parsed only once it is whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::uint8_t kOpcodeContinuation = 0x0;
inline constexpr std::uint8_t kOpcodeText = 0x1;
inline constexpr std::uint8_t kOpcodeBinary = 0x2;
inline constexpr std::uint8_t kOpcodeClose = 0x8;
inline constexpr std::uint8_t kOpcodePing = 0x9;
inline constexpr std::uint8_t kOpcodePong = 0xA;

// The largest payload one server frame may declare (16 MiB).
inline constexpr std::uint64_t kMaxServerFramePayload = 16u * 1024u * 1024u;

// One client frame: FIN set, never fragmented, always masked with `mask`.
std::string EncodeClientFrame(std::uint8_t opcode, std::string_view payload,
                              const std::array<std::uint8_t, 4>& mask);

struct ServerFrame {
  enum class Status { kNeedMore, kComplete, kTooLarge };
  Status status = Status::kNeedMore;
  bool fin = false;
  std::uint8_t opcode = 0;
  std::string payload;        // unmasked when the server masked it
  std::size_t frame_size = 0;  // bytes of the input the whole frame takes
  std::uint64_t declared_length = 0;
};

// Looks at the front of `input`. kNeedMore until the whole frame is there;
// kTooLarge as soon as the header declares more than kMaxServerFramePayload.
// Never consumes: the caller drops frame_size bytes after kComplete.
ServerFrame ParseServerFrame(std::string_view input);

}  // namespace velmora
