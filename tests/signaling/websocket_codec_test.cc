#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "signaling/transport.h"
#include "signaling/websocket_frame.h"
#include "signaling/websocket_upgrade.h"

namespace velmora {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(WebSocketCodec, ClientFrameLengthCodes) {
  const std::array<std::uint8_t, 4> mask{1, 2, 3, 4};
  struct Case {
    std::size_t length;
    std::string header;  // after the first byte, before the mask
  };
  const Case cases[] = {
      {0, Bytes({0x80})},
      {125, Bytes({0xFD})},
      {126, Bytes({0xFE, 0x00, 0x7E})},
      {65535, Bytes({0xFE, 0xFF, 0xFF})},
      {65536, Bytes({0xFF, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    const std::string frame = EncodeClientFrame(kOpcodeText, std::string(c.length, 'a'), mask);
    EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), 0x81) << c.length;
    EXPECT_EQ(frame.substr(1, c.header.size()), c.header) << c.length;
    EXPECT_EQ(frame.substr(1 + c.header.size(), 4), Bytes({1, 2, 3, 4})) << c.length;
    EXPECT_EQ(frame.size(), 1 + c.header.size() + 4 + c.length) << c.length;
  }
  // Payload byte i is XORed with mask byte i mod 4.
  EXPECT_EQ(EncodeClientFrame(kOpcodePong, "abcde", mask),
            Bytes({0x8A, 0x85, 1, 2, 3, 4, 'a' ^ 1, 'b' ^ 2, 'c' ^ 3, 'd' ^ 4, 'e' ^ 1}));
  EXPECT_EQ(EncodeClientFrame(kOpcodeClose, "", mask), Bytes({0x88, 0x80, 1, 2, 3, 4}));
}

TEST(WebSocketCodec, ServerFramesParseOnlyWhenWhole) {
  const std::string text = Bytes({0x81, 0x05}) + "hello";
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    EXPECT_EQ(ParseServerFrame(text.substr(0, cut)).status, ServerFrame::Status::kNeedMore) << cut;
  }
  const ServerFrame whole = ParseServerFrame(text + "tail");
  EXPECT_EQ(whole.status, ServerFrame::Status::kComplete);
  EXPECT_TRUE(whole.fin);
  EXPECT_EQ(whole.opcode, kOpcodeText);
  EXPECT_EQ(whole.payload, "hello");
  EXPECT_EQ(whole.frame_size, text.size());

  const ServerFrame fragment = ParseServerFrame(Bytes({0x01, 0x7E, 0x00, 0x03}) + "abc");
  EXPECT_EQ(fragment.status, ServerFrame::Status::kComplete);
  EXPECT_FALSE(fragment.fin);
  EXPECT_EQ(fragment.payload, "abc");

  // A masked server frame is unmasked.
  const ServerFrame masked = ParseServerFrame(Bytes({0x81, 0x82, 1, 2, 3, 4, 'h' ^ 1, 'i' ^ 2}));
  EXPECT_EQ(masked.payload, "hi");
  // The reserved bits do not change the opcode.
  EXPECT_EQ(ParseServerFrame(Bytes({0xF9, 0x00})).opcode, kOpcodePing);
}

TEST(WebSocketCodec, ServerFrameSizeLimit) {
  const std::string at_limit = Bytes({0x81, 0x7F, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00});
  EXPECT_EQ(ParseServerFrame(at_limit).status, ServerFrame::Status::kNeedMore);
  EXPECT_EQ(ParseServerFrame(at_limit).declared_length, 16u * 1024u * 1024u);
  const std::string over = Bytes({0x81, 0x7F, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x01});
  EXPECT_EQ(ParseServerFrame(over).status, ServerFrame::Status::kTooLarge);
  const std::string huge = Bytes({0x81, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(ParseServerFrame(huge).status, ServerFrame::Status::kTooLarge);
}

TEST(WebSocketUpgrade, RequestBytes) {
  EXPECT_EQ(BuildUpgradeRequest("/ws-h265?direct=1", "edge.example", 443, "KEY", "velmora-token.abc"),
            "GET /ws-h265?direct=1 HTTP/1.1\r\n"
            "Host: edge.example:443\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: KEY\r\n"
            "Sec-WebSocket-Protocol: edge-webrtc-v1, velmora-token.abc\r\n"
            "\r\n");
  const std::string key = MakeWebSocketKey();
  EXPECT_EQ(key.size(), 24u);
  EXPECT_EQ(key.substr(22), "==");
  EXPECT_NE(key, MakeWebSocketKey());
  EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("foobar"), 6), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("fooba"), 5), "Zm9vYmE=");
  EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("f"), 1), "Zg==");
}

TEST(WebSocketUpgrade, ReplyParsing) {
  using Status = UpgradeReply::Status;
  struct Case {
    std::string received;
    Status status;
    std::string detail;  // status line or subprotocol
    std::string after = {};
  };
  const Case cases[] = {
      {"HTTP/1.1 101 Switching\r\nSec-WebSocket-Protocol: edge-webrtc-v1\r\n", Status::kIncomplete, ""},
      {"HTTP/1.1 101 Switching\r\nsec-websocket-PROTOCOL:\t edge-webrtc-v1 \t\r\n\r\n", Status::kAccepted,
       "edge-webrtc-v1"},
      {"HTTP/1.0 101 OK\r\nX: y\r\n\r\n", Status::kAccepted, ""},
      {"HTTP/1.1 101 OK\r\n\r\n\x81\x02hi", Status::kAccepted, "", "\x81\x02hi"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Status::kRefused, "HTTP/1.1 200 OK"},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", Status::kRefused, "HTTP/1.1 403 Forbidden"},
      {"HTTP/1.1 101 OK\r\n" + std::string(70000, 'x'), Status::kTooLarge, ""},
  };
  for (const Case& c : cases) {
    const UpgradeReply reply = ParseUpgradeReply(c.received);
    EXPECT_EQ(reply.status, c.status) << c.received.substr(0, 40);
    if (c.status == Status::kRefused) {
      EXPECT_EQ(reply.status_line, c.detail);
    }
    if (c.status == Status::kAccepted) {
      EXPECT_EQ(reply.subprotocol, c.detail);
      EXPECT_EQ(reply.after_headers, c.after);
    }
  }
  EXPECT_EQ(FindResponseHeader("HTTP/1.1 101\r\nA: 1\r\nB: 2", "b"), std::nullopt);
  EXPECT_EQ(TrimHeaderValue(" \t v \t\r "), "v");
}

// Writing to a socket whose peer is gone is an error text, not SIGPIPE.
TEST(SocketTransport, SendToClosedPeerThrowsInsteadOfSignal) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::close(pair[1]);
  try {
    SendAll(pair[0], "hello");
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "send failed with socket error 32");
  }
  ::close(pair[0]);
}

}  // namespace
}  // namespace velmora
