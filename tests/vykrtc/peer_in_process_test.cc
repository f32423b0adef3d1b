// The peer in the test's own process: signaling and the control channel.
#include "tests/vykrtc/two_party_fixture.h"

namespace vykrtc::testing {
namespace {

TEST_F(TwoPartyTest, OfferIsReceiveOnlyWithH265FirstAndTheRewrittenFormatLine) {
  UsePeerInProcess();
  StartSession();
  const std::string sdp = recorder_.Read([&] { return recorder_.offer->sdp; });
  EXPECT_EQ(recorder_.Read([&] { return recorder_.offer->type; }), "offer");
  EXPECT_NE(sdp.find("a=recvonly"), std::string::npos);
  EXPECT_EQ(sdp.find("m=audio"), std::string::npos);
  EXPECT_NE(sdp.find("m=application"), std::string::npos);
  std::smatch video;
  ASSERT_TRUE(std::regex_search(sdp, video, std::regex("m=video \\d+ [A-Z/]+ (\\d+)")));
  const std::string first_payload = video[1];
  EXPECT_NE(sdp.find("a=rtpmap:" + first_payload + " H265/90000"), std::string::npos) << sdp;
  const std::string sent = BuildOfferMessage(*recorder_.offer)["offer"]["sdp"];
  EXPECT_NE(sent.find("a=fmtp:" + first_payload + " level-id=150;profile-id=1;tier-flag=0;tx-mode=SRST\r\n"),
            std::string::npos);
  EXPECT_TRUE(recorder_.WaitFor(10s, [&] { return recorder_.connected; }));
  EXPECT_EQ(peer_->PayloadType(), std::stoi(first_payload));

  // Text both ways on "control".
  ASSERT_TRUE(recorder_.WaitFor(10s, [&] { return recorder_.control_open; }));
  EXPECT_TRUE(session_->SendControl("{\"type\":\"ping\"}"));
  EXPECT_TRUE(recorder_.WaitFor(5s, [&] {
    return std::find(recorder_.messages.begin(), recorder_.messages.end(), "{\"type\":\"pong\"}") !=
           recorder_.messages.end();
  }));
  EXPECT_EQ(peer_->PingsReceived(), 1);
  ASSERT_TRUE(peer_->SendControlText("{\"type\":\"clipboard\",\"text\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}"));
  EXPECT_TRUE(recorder_.WaitFor(5s, [&] { return recorder_.messages.size() >= 2; }));
  EXPECT_EQ(recorder_.Read([&] { return recorder_.messages.back(); }),
            "{\"type\":\"clipboard\",\"text\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}");
}

TEST(PeerSignalingErrors, NameTheErrorInTheErrorMember) {
  std::mutex mutex;
  std::vector<nlohmann::json> sent;
  std::string error;
  auto peer = WebRtcPeer::Create(
      [&](std::string text) {
        std::lock_guard lock(mutex);
        sent.push_back(nlohmann::json::parse(text));
      },
      {}, &error);
  ASSERT_NE(peer, nullptr) << error;
  peer->OnText(R"({"type":"offer","offer":{}})");
  std::lock_guard lock(mutex);
  ASSERT_EQ(sent.size(), 1u);
  // What the client shows: the "error" member, else only a generic text.
  EXPECT_EQ(sent[0], nlohmann::json::parse(R"({"type":"error","error":"offer without sdp"})"));
}

}  // namespace
}  // namespace vykrtc::testing
