// The edge's socket registry and per-device thumbnail faults, with handlers
// of the test's own in place of the WebRTC peer.
#include "tools/local_service/edge_session_registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "tools/local_service/peer/stream_profiles.h"

namespace velmora::local_service {
namespace {

struct Seen {
  std::vector<std::string> texts;  // what reached the inner handler
  std::vector<std::string> sent;   // what went to the client
  int closes = 0;
};

class Recording final : public EdgeSessionHandler {
 public:
  explicit Recording(Seen* seen) : seen_(seen) {}
  void OnText(const std::string& text) override { seen_->texts.push_back(text); }

 private:
  Seen* seen_;
};

std::unique_ptr<EdgeSessionHandler> Open(EdgeSessionHandlerFactory& factory, Seen& seen, const std::string& device,
                                         const std::string& route) {
  EdgeSessionInfo info;
  info.device_id = device;
  info.route = route;
  info.close = [&seen] { ++seen.closes; };
  return factory(info, [&seen](std::string text) { seen.sent.push_back(std::move(text)); });
}

TEST(EdgeSessionRegistryTest, SocketsByDeviceAndRouteAndThumbnailFaults) {
  auto registry = std::make_shared<EdgeSessionRegistry>();
  Seen seen;
  EdgeSessionHandlerFactory factory =
      registry->Wrap([&seen](const EdgeSessionInfo&, EdgeSendText) { return std::make_unique<Recording>(&seen); });
  const std::string offer = R"({"type":"offer","offer":{"type":"offer","sdp":"v=0"}})";
  registry->SetThumbnailFault(7, ThumbnailFault::kNoAnswer);
  registry->SetThumbnailFault(8, ThumbnailFault::kError);
  registry->SetThumbnailFault(9, ThumbnailFault::kClose);
  {
    auto window = Open(factory, seen, "7", "/app-webrtc-h265");
    auto swallowed = Open(factory, seen, "7", kThumbnailSessionRoute);
    auto errored = Open(factory, seen, "8", kThumbnailSessionRoute);
    auto closed = Open(factory, seen, "9", kThumbnailSessionRoute);
    const nlohmann::json snapshot = registry->Snapshot();
    EXPECT_EQ(snapshot["open_sockets"], 4);
    EXPECT_EQ(snapshot["peers"], 4);
    EXPECT_EQ(snapshot["starting"], 3) << "the thumbnail sockets, until their offers";
    EXPECT_EQ(snapshot["sessions"][0], (nlohmann::json{{"device_id", "7"}, {"route", "/app-webrtc-h265"}, {"peer", true}}));

    window->OnText(offer);     // device windows never meet thumbnail faults
    swallowed->OnText(offer);  // no answer: the peer never sees it
    swallowed->OnText(R"({"type":"candidate"})");
    errored->OnText(offer);
    closed->OnText(offer);
    EXPECT_EQ(seen.texts, (std::vector<std::string>{offer, R"({"type":"candidate"})", offer}));
    ASSERT_EQ(seen.sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(seen.sent[0])["type"], "error");
    EXPECT_EQ(seen.closes, 1);
    EXPECT_EQ(registry->Snapshot()["starting"], 0);
    // A new thumbnail socket starts; one that goes before its offer stops
    // counting too.
    auto late = Open(factory, seen, "10", kThumbnailSessionRoute);
    EXPECT_EQ(registry->Snapshot()["starting"], 1);
  }
  EXPECT_EQ(registry->Snapshot()["open_sockets"], 0);
  EXPECT_EQ(registry->Snapshot()["starting"], 0);
  EXPECT_EQ(registry->Snapshot()["most_starting"], 3);
  EXPECT_FALSE(ParseThumbnailFault("sometimes"));
  EXPECT_EQ(ParseThumbnailFault("none"), ThumbnailFault::kNone);
}

// A client that gave up on a start before its offer (no offer within its
// wait) starts the device again while the old socket's close is still on its
// way: the newer socket is the start, the older one only an idle socket.
TEST(EdgeSessionRegistryTest, ADevicesNewerThumbnailSocketSupersedesItsUnansweredStart) {
  auto registry = std::make_shared<EdgeSessionRegistry>();
  Seen seen;
  EdgeSessionHandlerFactory factory =
      registry->Wrap([&seen](const EdgeSessionInfo&, EdgeSendText) { return std::make_unique<Recording>(&seen); });
  auto abandoned = Open(factory, seen, "5", kThumbnailSessionRoute);
  auto other = Open(factory, seen, "6", kThumbnailSessionRoute);
  auto again = Open(factory, seen, "5", kThumbnailSessionRoute);
  EXPECT_EQ(registry->Snapshot()["starting"], 2);
  abandoned.reset();
  EXPECT_EQ(registry->Snapshot()["starting"], 2);
  again->OnText(R"({"type":"offer","offer":{"type":"offer","sdp":"v=0"}})");
  EXPECT_EQ(registry->Snapshot()["starting"], 1);
  auto third = Open(factory, seen, "7", kThumbnailSessionRoute);
  EXPECT_EQ(registry->Snapshot()["most_starting"], 2);
  EXPECT_EQ(registry->Snapshot()["open_sockets"], 3);
}

TEST(StreamProfilesTest, ThumbnailsGetTheirProfileInTheDevicesColourOthersTheWindowPeer) {
  int window_peers = 0;
  EdgeSessionHandlerFactory factory = MakeRoutedPeerFactory(
      DefaultThumbnailProfile(), [&window_peers](const EdgeSessionInfo&, EdgeSendText) {
        ++window_peers;
        return std::unique_ptr<EdgeSessionHandler>();
      });
  EdgeSessionInfo window;
  window.route = "/app-webrtc-h265";
  window.device_id = "3";
  EXPECT_FALSE(factory(window, [](std::string) {}));
  EXPECT_EQ(window_peers, 1);

  EdgeSessionInfo thumbnail = window;
  thumbnail.route = kThumbnailSessionRoute;
  const WebRtcPeerOptions small = ThumbnailPeerOptions(DefaultThumbnailProfile(), thumbnail);
  EXPECT_EQ(small.width, 180);
  EXPECT_EQ(small.height, 320);
  EXPECT_EQ(small.fps, 15);
  EXPECT_TRUE(small.single_thread_encoder);
  EXPECT_EQ(small.background_argb, DeviceBackgroundArgb(3));
  // Twenty neighbouring devices, twenty clearly different opaque colours.
  for (int a = 1; a <= 20; ++a) {
    EXPECT_EQ(DeviceBackgroundArgb(a) >> 24, 0xffu);
    for (int b = a + 1; b <= 20; ++b) {
      const auto channel = [](std::uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xff); };
      const std::uint32_t x = DeviceBackgroundArgb(a), y = DeviceBackgroundArgb(b);
      const int distance = std::abs(channel(x, 16) - channel(y, 16)) + std::abs(channel(x, 8) - channel(y, 8)) +
                           std::abs(channel(x, 0) - channel(y, 0));
      EXPECT_GT(distance, 24) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace velmora::local_service
