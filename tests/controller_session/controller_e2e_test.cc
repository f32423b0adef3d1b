// A controller session end to end on loopback: the local service books the
// session, its edge carries the signaling, and an independent WebRTC peer
// sends H.265 video and plays the device on the "control" channel.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/controller_session/controller_session.h"
#include "tests/controller_session/controller_edge_fixture.h"
#include "tests/controller_session/controller_test_support.h"
#include "tools/local_service/peer/webrtc_peer.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using testing::CallbackRecorder;
using testing::ControllerEdgeFixture;

class ControllerEndToEndTest : public ::testing::Test {
 protected:
  ControllerEndToEndTest() : device_(std::make_shared<local_service::DeviceControlState>()) {
    local_service::WebRtcPeerOptions options;
    options.device = device_;
    fixture_ = std::make_unique<ControllerEdgeFixture>(local_service::MakeWebRtcPeerFactory(options));
  }

  // Waits until the device has received `count` texts that satisfy `match`.
  std::vector<std::string> DeviceTexts(const std::function<bool(const std::string&)>& match, size_t count,
                                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> found;
    do {
      found.clear();
      for (const auto& text : device_->ReceivedTexts()) {
        if (match(text)) found.push_back(text);
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return found;
  }

  static bool IsType(const std::string& text, const char* type) {
    const auto message = nlohmann::json::parse(text, nullptr, false);
    return message.is_object() && message.value("type", "") == type;
  }

  // Sends until the control channel takes it (it opens shortly after the
  // transport connects).
  static bool SendWhenOpen(const std::function<bool()>& send, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (send()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::shared_ptr<local_service::DeviceControlState> device_;
  std::unique_ptr<ControllerEdgeFixture> fixture_;
};

TEST_F(ControllerEndToEndTest, ControlMessagesArriveAtTheDeviceByteForByte) {
  device_->SetClipboard("设备上的文字");
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfigPath(fixture_->WriteConfig(), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForStatus(4, 25s));
  ASSERT_TRUE(SendWhenOpen([&] { return session.SendTouch("down", -1, 0.5, 0.25, 1.0, 1, 1080, 1920); }, 20s));
  EXPECT_TRUE(session.SendTouch("up", -1, 0.5, 0.25, 0.0, 0, 1080, 1920));
  EXPECT_TRUE(session.SendKey("down", "KEYCODE_BACK", 4096, 0));
  EXPECT_FALSE(session.SendKey("up", "", 0, 0));
  EXPECT_TRUE(session.SendText("你好 world"));
  EXPECT_TRUE(session.SetClipboard("剪贴板", true));
  EXPECT_TRUE(session.RequestClipboard(""));

  const std::vector<std::string> expected = {
      R"({"action":"down","buttons":1,"pointer_id":-1,"pressure":1.0,"type":"touch","vh":1920,"vw":1080,"x":0.5,"y":0.25})",
      R"({"action":"up","buttons":0,"pointer_id":-1,"pressure":0.0,"type":"touch","vh":1920,"vw":1080,"x":0.5,"y":0.25})",
      R"({"action":"down","code":"KEYCODE_BACK","meta":4096,"repeat":0,"type":"key"})",
      "{\"text\":\"你好 world\",\"type\":\"text\"}",
      "{\"paste\":true,\"text\":\"剪贴板\",\"type\":\"clipboard_set\"}",
      R"({"copy_key":"copy","type":"clipboard_get"})",
  };
  const auto received = DeviceTexts(
      [](const std::string& t) { return !IsType(t, "ping") && !IsType(t, "video_meta"); }, expected.size(), 10s);
  EXPECT_EQ(received, expected);

  // The device answers the pull with the clipboard it was just given.
  ASSERT_TRUE(recorder.WaitFor([&] { return !recorder.ControlMessages().empty(); }, 10s));
  EXPECT_EQ(recorder.ControlMessages(),
            std::vector<std::string>{"{\"ok\":true,\"text\":\"剪贴板\",\"type\":\"clipboard\"}"});
  session.Stop();
  EXPECT_FALSE(session.SendText("after stop"));
}

}  // namespace
}  // namespace velmora::app
