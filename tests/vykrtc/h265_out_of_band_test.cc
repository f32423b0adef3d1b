// What a remote description says about an H.265 stream beyond the codec:
// parameter sets given out of band and decoding order numbers.
#include <gtest/gtest.h>

#include <api/jsep.h>

#include <map>
#include <string>

#include "signaling/websocket_upgrade.h"
#include "tests/vykrtc/h265_rtp_packets.h"
#include "vykrtc/h265_parameter_sets.h"
#include "vykrtc/h265_remote_format.h"

namespace vykrtc::testing {
namespace {

std::string Base64(const Bytes& bytes) { return velmora::Base64Encode(bytes.data(), bytes.size()); }

std::vector<int> Types(const internal::H265OutOfBandParameters& parameters) {
  std::vector<int> types;
  for (const auto& set : parameters.parameter_sets) types.push_back(set.type);
  return types;
}

TEST(H265OutOfBandTest, ParameterSetsAreCheckedBeforeTheyAreKept) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> fmtp;
    std::vector<int> kept;
    std::vector<std::string> rejected;
  };
  const std::string vps = Base64(Vps());
  const std::string sps = Base64(Sps());
  const std::string pps = Base64(Pps());
  const Case cases[] = {
      {"all_three", {{"sprop-vps", vps}, {"sprop-sps", sps}, {"sprop-pps", pps}}, {32, 33, 34}, {}},
      {"lists_and_no_padding",
       {{"sprop-vps", vps + "," + Base64(Vps(1))}, {"sprop-sps", sps.substr(0, sps.find('='))}, {"sprop-pps", pps}},
       {32, 32, 33, 34},
       {}},
      {"not_base64", {{"sprop-vps", "@@@@"}, {"sprop-sps", sps}}, {33}, {"sprop-vps:not_base64"}},
      {"wrong_kind_of_unit", {{"sprop-sps", pps}}, {}, {"sprop-sps:unparsable"}},
      {"garbage_sps", {{"sprop-sps", Base64({0x42, 0x01, 0xFF})}}, {}, {"sprop-sps:unparsable"}},
      {"pps_without_its_sps", {{"sprop-vps", vps}, {"sprop-pps", pps}}, {32}, {"sprop-pps:unparsable"}},
      {"nothing", {{"level-id", "93"}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = internal::ParseH265OutOfBandParameters(c.fmtp);
    EXPECT_EQ(Types(parsed), c.kept);
    EXPECT_EQ(parsed.rejected, c.rejected);
    EXPECT_FALSE(parsed.HasDonl());
  }
  const auto kept = internal::ParseH265OutOfBandParameters({{"sprop-sps", sps}});
  ASSERT_EQ(kept.parameter_sets.size(), 1u);
  EXPECT_EQ(kept.parameter_sets[0].nal, Sps());
  EXPECT_EQ(kept.parameter_sets[0].width, 64);
}

TEST(H265OutOfBandTest, DecodingOrderNumbersFollowMaxDonDiff) {
  const std::pair<const char*, bool> cases[] = {{"0", false}, {"1", true}, {"32767", true},
                                                {"32768", false}, {"-1", false}, {"2x", false}, {"", false}};
  for (const auto& [value, donl] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(internal::ParseH265OutOfBandParameters({{"sprop-max-don-diff", value}}).HasDonl(), donl);
  }
}

TEST(H265OutOfBandTest, Base64) {
  EXPECT_EQ(internal::DecodeBase64("Zm9vYmFy"), (Bytes{'f', 'o', 'o', 'b', 'a', 'r'}));
  EXPECT_EQ(internal::DecodeBase64("Zm9vYg=="), (Bytes{'f', 'o', 'o', 'b'}));
  EXPECT_EQ(internal::DecodeBase64("Zm9vYg"), (Bytes{'f', 'o', 'o', 'b'}));
  EXPECT_EQ(internal::DecodeBase64(""), Bytes{});
  EXPECT_FALSE(internal::DecodeBase64("Zm9vY").has_value());
  EXPECT_FALSE(internal::DecodeBase64("Zm9v Yg==").has_value());
  EXPECT_FALSE(internal::DecodeBase64("Zm9v-_==").has_value());
}

TEST(H265OutOfBandTest, ReadFromTheFirstH265PayloadTypeOfTheAnswer) {
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 97 96 98\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=sendonly\r\na=rtcp-mux\r\n"
      "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
      "a=fingerprint:sha-256 "
      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
      "a=setup:active\r\n"
      "a=rtpmap:97 VP8/90000\r\n"
      "a=rtpmap:96 H265/90000\r\n"
      "a=fmtp:96 sprop-vps=" + Base64(Vps()) + ";sprop-sps=" + Base64(Sps()) + ";sprop-pps=" + Base64(Pps()) +
      ";sprop-max-don-diff=3\r\n"
      "a=rtpmap:98 H265/90000\r\n"
      "a=fmtp:98 sprop-max-don-diff=0\r\n";
  webrtc::SdpParseError error;
  const auto description = webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, sdp, &error);
  ASSERT_NE(description, nullptr) << error.description << " " << error.line;
  const auto parameters = internal::ReadH265OutOfBandParameters(*description);
  EXPECT_EQ(Types(parameters), (std::vector<int>{32, 33, 34}));
  EXPECT_TRUE(parameters.HasDonl());

  const auto without = webrtc::CreateSessionDescription(
      webrtc::SdpType::kAnswer, sdp.substr(0, sdp.find("a=rtpmap:96")), &error);
  ASSERT_NE(without, nullptr);
  EXPECT_EQ(internal::ReadH265OutOfBandParameters(*without), internal::H265OutOfBandParameters{});
}

}  // namespace
}  // namespace vykrtc::testing
