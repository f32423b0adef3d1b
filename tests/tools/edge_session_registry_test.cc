// The edge's socket registry and per-device thumbnail faults, with handlers
// of the test's own in place of the WebRTC peer.
#include "tools/local_service/edge_session_registry.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <vector>

#include "platform/unique_fd.h"
#include "tools/local_service/edge/socket_receipt.h"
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

// A client's unfragmented text frame, as the edge's kernel counts it.
std::uint64_t Framed(const std::string& text) { return 2 + (text.size() > 125 ? 2 : 0) + 4 + text.size(); }

// A thumbnail socket whose kernel count the test sets: what the client has
// sent, read by the edge or not.
struct Wire {
  std::unique_ptr<EdgeSessionHandler> handler;
  std::shared_ptr<EdgeReceipt> receipt = std::make_shared<EdgeReceipt>(EdgeReceipt{100, false});
};

Wire OpenWire(EdgeSessionHandlerFactory& factory, Seen& seen, const std::string& device) {
  Wire wire;
  EdgeSessionInfo info;
  info.device_id = device;
  info.route = kThumbnailSessionRoute;
  info.upgrade_bytes = 100;
  info.receipt = [receipt = wire.receipt] { return std::optional<EdgeReceipt>(*receipt); };
  wire.handler = factory(info, [&seen](std::string text) { seen.sent.push_back(std::move(text)); });
  return wire;
}

// A busy edge reads a socket's offer or close only after a newer socket has
// opened: the count goes by what had reached the older socket by then.
TEST(EdgeSessionRegistryTest, StartsAreCountedByWhatTheClientHadSentAsEachSocketOpened) {
  auto registry = std::make_shared<EdgeSessionRegistry>();
  Seen seen;
  EdgeSessionHandlerFactory factory =
      registry->Wrap([&seen](const EdgeSessionInfo&, EdgeSendText) { return std::make_unique<Recording>(&seen); });
  const std::string greeting = R"({"type":"client_debug"})";
  const std::string offer = R"({"type":"offer","offer":{"type":"offer","sdp":")" + std::string(300, 'v') + R"("}})";
  const auto most = [&] { return registry->Snapshot()["most_starting"].get<int>(); };

  // Sent but not yet read: an offer, a close frame, a shut socket.
  Wire offered = OpenWire(factory, seen, "1");
  Wire framed_close = OpenWire(factory, seen, "2");
  EXPECT_EQ(most(), 2);
  for (Wire* wire : {&offered, &framed_close}) {
    wire->receipt->bytes += Framed(greeting);
    wire->handler->OnText(greeting);
  }
  offered.receipt->bytes += Framed(offer);
  framed_close.receipt->bytes += 6;
  Wire shut = OpenWire(factory, seen, "3");
  shut.receipt->shut = true;
  Wire fourth = OpenWire(factory, seen, "4");
  EXPECT_EQ(most(), 2) << "undecided until the edge reads what came";
  offered.handler->OnText(offer);
  EXPECT_EQ(most(), 2) << "no count is known while a socket's close is unread";
  framed_close.handler.reset();
  EXPECT_EQ(most(), 2);
  EXPECT_EQ(registry->Snapshot()["starting"], 1) << "the fourth socket";

  // A greeting read late, and an offer only half come, leave their starts
  // counted.
  Wire greeted = OpenWire(factory, seen, "5");
  greeted.receipt->bytes += Framed(greeting);
  fourth.receipt->bytes += Framed(greeting) + Framed(offer) / 2;
  Wire sixth = OpenWire(factory, seen, "6");
  EXPECT_EQ(most(), 2);
  greeted.handler->OnText(greeting);
  EXPECT_EQ(most(), 2) << "the fourth socket's share is still unread";
  fourth.handler->OnText(greeting);
  fourth.handler->OnText(offer);
  EXPECT_EQ(most(), 3);
}

// A loopback client's own socket tells what it has written, also what its
// kernel still holds back (corked here), and that it closed, before the edge
// reads any of it.
TEST(SocketReceiptTest, ALoopbackClientsWritesAndCloseCountFromItsOwnSocket) {
  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  platform::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
  platform::UniqueFd edge(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(edge);

  const std::string request(266, 'u');
  ASSERT_EQ(::send(client.get(), request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::optional<EdgeReceipt> receipt = ReadSocketReceipt(edge.get());
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->bytes, request.size());
  EXPECT_FALSE(receipt->shut);

  const int on = 1;
  ASSERT_EQ(::setsockopt(client.get(), IPPROTO_TCP, TCP_CORK, &on, sizeof on), 0);
  const std::string held(40, 'h');
  ASSERT_EQ(::send(client.get(), held.data(), held.size(), 0), static_cast<ssize_t>(held.size()));
  receipt = ReadSocketReceipt(edge.get());
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->bytes, request.size() + held.size());

  client.Reset();
  receipt = ReadSocketReceipt(edge.get());
  ASSERT_TRUE(receipt);
  EXPECT_TRUE(receipt->shut);
  EXPECT_EQ(ReadSocketReceipt(-1), std::nullopt);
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
