#include <gtest/gtest.h>

#include "vykrtc/signaling_messages.h"

namespace vykrtc {
namespace {

constexpr const char* kLine = "level-id=150;profile-id=1;tier-flag=0;tx-mode=SRST";

TEST(SignalingMessages, RewriteH265FormatLineTable) {
  const std::string fmtp96 = std::string("a=fmtp:96 ") + kLine + "\r\n";
  const std::string fmtp9 = std::string("a=fmtp:9 ") + kLine + "\r\n";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"no H265", "m=video 9 UDP 96\r\na=rtpmap:96 VP8/90000\r\n", "m=video 9 UDP 96\r\na=rtpmap:96 VP8/90000\r\n"},
      {"inserted after the rtpmap line", "a=rtpmap:96 H265/90000\r\na=rtcp-fb:96 nack\r\n",
       "a=rtpmap:96 H265/90000\r\n" + fmtp96 + "a=rtcp-fb:96 nack\r\n"},
      {"existing line replaced", "a=rtpmap:96 H265/90000\r\na=fmtp:96 level-id=93\r\nx\r\n",
       "a=rtpmap:96 H265/90000\r\n" + fmtp96 + "x\r\n"},
      {"bare line feed replaced", "a=rtpmap:96 H265/90000\na=fmtp:96 level-id=93\nx\n",
       "a=rtpmap:96 H265/90000\n" + fmtp96 + "x\n"},
      {"line at the very end", "a=rtpmap:96 H265/90000\r\na=fmtp:96 level-id=93",
       "a=rtpmap:96 H265/90000\r\n" + fmtp96},
      {"lower case, bare line feed", "a=rtpmap:96 h265/90000\nz", "a=rtpmap:96 h265/90000\n" + fmtp96 + "z"},
      {"only the first H265", "a=rtpmap:96 H265/90000\r\na=rtpmap:98 H265/90000\r\n",
       "a=rtpmap:96 H265/90000\r\n" + fmtp96 + "a=rtpmap:98 H265/90000\r\n"},
      {"other payload types untouched", "a=fmtp:96 apt=1\r\na=rtpmap:9 H265/90000\r\n",
       "a=fmtp:96 apt=1\r\na=rtpmap:9 H265/90000\r\n" + fmtp9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RewriteH265FormatLine(c.in), c.out);
  }
}

TEST(SignalingMessages, BuildersSerialiseInKeyOrder) {
  EXPECT_EQ(BuildOfferMessage({"offer", "a=rtpmap:96 H265/90000\r\n"}).dump(),
            std::string("{\"offer\":{\"sdp\":\"a=rtpmap:96 H265/90000\\r\\na=fmtp:96 ") + kLine +
                "\\r\\n\",\"type\":\"offer\"},\"type\":\"offer\"}");
  EXPECT_EQ(BuildCandidateMessage({"0", 1, "candidate:1 1 udp 1 127.0.0.1 9 typ host"}).dump(),
            "{\"candidate\":{\"candidate\":\"candidate:1 1 udp 1 127.0.0.1 9 typ host\",\"sdpMLineIndex\":1,"
            "\"sdpMid\":\"0\"},\"type\":\"candidate\"}");
}

TEST(SignalingMessages, ParsersTable) {
  using nlohmann::json;
  EXPECT_FALSE(ParseAnswerMessage(json::parse(R"({"answer":{"type":"answer","sdp":""}})")));
  EXPECT_FALSE(ParseAnswerMessage(json::parse(R"({"type":"answer"})")));
  EXPECT_FALSE(ParseAnswerMessage(json::parse(R"({"answer":"v=0"})")));
  const auto answer = ParseAnswerMessage(json::parse(R"({"answer":{"type":"answer","sdp":"v=0"}})"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->sdp, "v=0");
  const auto candidate = ParseCandidateMessage(json::parse(R"({"candidate":{"candidate":"candidate:x"}})"));
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->sdp_mid, "");
  EXPECT_EQ(candidate->sdp_mline_index, 0);
  EXPECT_FALSE(ParseCandidateMessage(json::parse(R"({"candidate":{"candidate":""}})")));
  // A wrong type and a number no index can hold are the same type error.
  for (const char* index : {R"("0")", "1e20", "-3e9", "2147483648"}) {
    const std::string text = std::string(R"({"candidate":{"candidate":"c","sdpMLineIndex":)") + index + "}}";
    EXPECT_THROW(ParseCandidateMessage(json::parse(text)), nlohmann::json::type_error) << index;
  }
  EXPECT_EQ(ParseCandidateMessage(json::parse(R"({"candidate":{"candidate":"c","sdpMLineIndex":1.0}})"))->sdp_mline_index,
            1);
}

}  // namespace
}  // namespace vykrtc
