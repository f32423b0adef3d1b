// Live H.265 from the peer in a process of its own, packetized each way a
// conforming sender may: no aggregation, zero-latency or max-size
// aggregation, with parameter sets in band or only in the answer.
#include "tests/vykrtc/two_party_fixture.h"

namespace vykrtc::testing {
namespace {

struct Packetization {
  const char* aggregate;
  bool in_band;
};

void PrintTo(const Packetization& p, std::ostream* out) {
  *out << p.aggregate << (p.in_band ? " in band" : " in the answer");
}

std::string Name(const ::testing::TestParamInfo<Packetization>& info) {
  std::string name = std::string(info.param.aggregate) + (info.param.in_band ? "_in_band" : "_in_answer");
  for (char& c : name) c = c == '-' ? '_' : c;
  return name;
}

std::vector<std::string> PeerOptions(const Packetization& p, std::vector<std::string> more = {}) {
  more.push_back(std::string("--aggregate=") + p.aggregate);
  if (!p.in_band) more.push_back("--parameter-sets=fmtp");
  return more;
}

class PacketizationTest : public TwoPartyTest, public ::testing::WithParamInterface<Packetization> {
 protected:
  size_t Decoded() { return recorder_.Read([&] { return recorder_.frames.size(); }); }
  int Encoded() { return signaling_.AskStats(*process_).value("encoded_frames", -1); }
};

TEST_P(PacketizationTest, DecodesFromTheFirstKeyFrameWithoutAFreeze) {
  UsePeerProcess("360x640", PeerOptions(GetParam()));
  StartSession();
  ASSERT_TRUE(recorder_.WaitFor(25s, [&] { return recorder_.frames.size() >= 5; }))
      << "frames=" << Decoded() << " peer errors=" << signaling_.peer_errors.size();
  EXPECT_TRUE(recorder_.Read([&] { return recorder_.frames.front().irap; }));
  // In band, the answer may name them as well.
  if (!GetParam().in_band) EXPECT_NE(signaling_.answer_sdp.find("sprop-sps="), std::string::npos);

  // Every frame the peer encodes meanwhile is decoded, but for the few on
  // the way when the counts are taken.
  const int encoded_before = Encoded();
  const size_t decoded_before = Decoded();
  ASSERT_GE(encoded_before, 0);
  ASSERT_TRUE(recorder_.WaitFor(20s, [&] { return recorder_.frames.size() >= decoded_before + 60; }));
  const int encoded = Encoded() - encoded_before;
  const auto decoded = static_cast<int>(Decoded() - decoded_before);
  EXPECT_GE(decoded + 6, encoded) << "decoded " << decoded << " of " << encoded;
  recorder_.Read([&] {
    for (size_t i = 1; i < recorder_.frames.size(); ++i) {
      EXPECT_EQ(recorder_.frames[i].frame_id, recorder_.frames[i - 1].frame_id + 1);
    }
  });
  const SessionStats stats = session_->GetStats();
  EXPECT_EQ(stats.h265_payloads_refused, 0u);
  if (!GetParam().in_band) EXPECT_GE(stats.h265_key_frames_given_parameter_sets, 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, PacketizationTest,
                         ::testing::Values(Packetization{"none", true}, Packetization{"none", false},
                                           Packetization{"zero-latency", true},
                                           Packetization{"zero-latency", false},
                                           Packetization{"max-size", true}, Packetization{"max-size", false}),
                         Name);

// Packets lost for good (never stored for retransmission): the picture stops
// and comes back at the next key frame, which carries no parameter sets in
// band, only those of the answer.
TEST_F(TwoPartyTest, AfterLossThePictureRecoversAtTheNextKeyFrame) {
  UsePeerProcess("360x640", PeerOptions({"max-size", false}, {"--key-int=30", "--drop=120:6"}));
  StartSession();
  ASSERT_TRUE(recorder_.WaitFor(25s, [&] { return recorder_.frames.size() >= 5; }));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (signaling_.AskStats(*process_).value("dropped_packets", 0) < 6) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the peer never dropped its packets";
    std::this_thread::sleep_for(100ms);
  }
  // Decoding goes on, from a key frame: no frame is ever shown after a hole
  // in its picture order.
  const size_t at_loss = recorder_.Read([&] { return recorder_.frames.size(); });
  ASSERT_TRUE(recorder_.WaitFor(20s, [&] {
    for (size_t i = at_loss; i < recorder_.frames.size(); ++i) {
      if (recorder_.frames[i].irap && recorder_.frames.size() >= i + 20) return true;
    }
    return false;
  })) << "frames=" << recorder_.Read([&] { return recorder_.frames.size(); }) << " since the loss " << at_loss;
  recorder_.Read([&] {
    for (size_t i = 1; i < recorder_.frames.size(); ++i) {
      const DecodedVideoFrame& frame = recorder_.frames[i];
      EXPECT_TRUE(frame.irap || frame.poc == recorder_.frames[i - 1].poc + 1) << "frame " << i;
    }
  });
}

}  // namespace
}  // namespace vykrtc::testing
