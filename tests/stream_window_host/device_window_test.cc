// The device window as a user and the shell meet it: a real host process on
// a private X server against the local service's simulated phones.

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <iostream>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "tests/stream_window_host/host_harness.h"
#include "tests/support/file_contents.h"
#include "tests/support/xvfb_server.h"

namespace velmora::app::stream_window_host::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kLong = 60s;
constexpr std::int64_t kDevice = 42;
constexpr Rgb kMarker{255, 40, 40};

// One X server and one Qt application (for the clipboard) per test process.
class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(server_.Start("1600x1000x24"));
    static int argc = 1;
    static char name[] = "device_window_test";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override {
    application_.reset();
    server_.Stop();
  }

 private:
  velmora::testing::XvfbServer server_;
  std::unique_ptr<QGuiApplication> application_;
};
[[maybe_unused]] ::testing::Environment* const kDisplay = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Waits while serving the clipboard this process may own.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
      },
      limit);
}

class DeviceWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(harness_.ok()); }
  void TearDown() override {
    if (HasFailure()) std::cerr << "host log:\n" << harness_.Log() << "\n";
  }

  // Starts a host and waits until the simulated phone's picture is on screen.
  void OpenWindow(const nlohmann::json& overrides = json::object(), std::vector<std::string> extra = {}) {
    stream_ = harness_.WriteStreamFile(kDevice, overrides);
    host_ = harness_.StartHost(stream_, std::move(extra));
    const auto window = harness_.WaitForHostWindow(*host_);
    ASSERT_TRUE(window) << harness_.Log();
    window_ = *window;
    ASSERT_TRUE(harness_.WaitForLog("[first-frame]", kLong)) << harness_.Log();
    ASSERT_TRUE(WaitForPicture()) << harness_.Log();
  }

  // The simulated phone's header (dark blue-grey) shows at the picture's top.
  bool WaitForPicture() {
    return WaitUntil(
        [&] {
          const ScreenRect picture = harness_.PictureArea(window_);
          const Image image = harness_.x().Grab(picture);
          return !image.Empty() && image.Count({0, 10, picture.width, 10}, Rgb{36, 48, 72}, 24) > picture.width * 5;
        },
        kLong);
  }

  bool MarkerShownAt(int x, int y) {
    return WaitUntil(
        [&] {
          const Image image = harness_.x().Grab({x - 3, y - 3, 7, 7});
          return !image.Empty() && image.Count({0, 0, 7, 7}, kMarker, 70) >= 30;
        },
        kLong);
  }

  // Waits for the first touch of that action after `from` texts and returns it.
  json WaitForTouch(const std::string& action, size_t from = 0, std::int64_t device = kDevice) {
    json found;
    harness_.WaitForDeviceText(
        device,
        [&](const json& text) {
          return text.value("type", "") == "touch" && text.value("action", "") == action;
        },
        kLong);
    const auto touches = OfType(harness_.DeviceTexts(device), "touch");
    for (size_t i = from; i < touches.size(); ++i) {
      if (touches[i].value("action", "") == action) return touches[i];
    }
    return found;
  }

  // The keys and texts a device received, in order, as short lines.
  std::vector<std::string> KeyboardOf(std::int64_t device) const {
    std::vector<std::string> keyboard;
    for (const json& text : harness_.DeviceTexts(device)) {
      const std::string type = text.value("type", "");
      if (type == "text") keyboard.push_back("text " + text["text"].get<std::string>());
      if (type == "key") {
        keyboard.push_back("key " + text["action"].get<std::string>() + " " + text["code"].get<std::string>() +
                           " meta=" + std::to_string(text["meta"].get<int>()));
      }
    }
    return keyboard;
  }

  // A click a quarter across and two thirds down the picture lands there on
  // the device, with the size of the picture as it is shown.
  void ExpectClickLandsOver(int width, int height) {
    const size_t before = OfType(harness_.DeviceTexts(kDevice), "touch").size();
    const ScreenRect picture = harness_.PictureArea(window_);
    const int x = picture.x + picture.width / 4;
    const int y = picture.y + picture.height * 2 / 3;
    harness_.x().Click(x, y);
    const json down = WaitForTouch("down", before);
    ASSERT_FALSE(down.is_null());
    EXPECT_NEAR(down["x"].get<double>(), 0.25, 0.01);
    EXPECT_NEAR(down["y"].get<double>(), 2.0 / 3.0, 0.01);
    EXPECT_EQ(down["vw"], width);
    EXPECT_EQ(down["vh"], height);
    EXPECT_TRUE(MarkerShownAt(x, y)) << "the device's marker shows where the click was";
  }

  // The side bar's quality button.
  void ClickQuality() {
    const auto geometry = harness_.x().Geometry(window_);
    harness_.x().Click(geometry->x + geometry->width - 23, geometry->y + 41 + 7 + 15);
  }

  // The side bar's refresh button, below the quality button.
  void ClickRefresh() {
    const auto geometry = harness_.x().Geometry(window_);
    harness_.x().Click(geometry->x + geometry->width - 23, geometry->y + 41 + 7 + 38 + 15);
  }

  HostHarness harness_;
  std::unique_ptr<HostProcess> host_;
  std::string stream_;
  unsigned long window_ = 0;
};

TEST_F(DeviceWindowTest, OverlayThenPictureAndAClickLandsWhereItIsSeen) {
  // Booking the session takes a while: the overlay shows in the meantime.
  harness_.SetFault("/app-webrtc-h265", {{"delay_ms", 2500}, {"times", 1}});
  host_ = harness_.StartHost(harness_.WriteStreamFile(kDevice));
  const auto window = harness_.WaitForHostWindow(*host_);
  ASSERT_TRUE(window) << harness_.Log();
  window_ = *window;
  const ScreenRect video = harness_.VideoArea(window_);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const Image image = harness_.x().Grab(video);
        // The dark gradient and the pill's dark fill around the centre.
        return !image.Empty() && image.Count({0, video.height - 20, video.width, 10}, Rgb{14, 23, 40}, 8) > video.width * 5 &&
               image.Count({video.width / 2 - 40, video.height / 2 - 5, 80, 10}, Rgb{19, 27, 42}, 6) > 100;
      },
      kLong));
  ASSERT_TRUE(harness_.WaitForLog("[first-frame]", kLong)) << harness_.Log();
  ASSERT_TRUE(WaitForPicture());

  // 720x1280 fills the picture area: fractions follow the position.
  const ScreenRect picture = harness_.PictureArea(window_);
  const int x = picture.x + picture.width / 4;
  const int y = picture.y + picture.height / 2;
  harness_.x().Click(x, y);
  const json down = WaitForTouch("down");
  const json up = WaitForTouch("up");
  ASSERT_FALSE(down.is_null());
  EXPECT_NEAR(down["x"].get<double>(), 0.25, 0.01);
  EXPECT_NEAR(down["y"].get<double>(), 0.5, 0.01);
  EXPECT_EQ(down["vw"], 720);
  EXPECT_EQ(down["vh"], 1280);
  EXPECT_EQ(down["pressure"], 1.0);
  EXPECT_EQ(down["buttons"], 1);
  EXPECT_EQ(up["pressure"], 0.0);
  EXPECT_EQ(up["buttons"], 0);
  EXPECT_TRUE(MarkerShownAt(x, y)) << "the device's marker shows where the click was";
  // Every frame since the first was drawn; without diagnostics a drawn frame
  // writes no line (a failure unlike the pass before it still does).
  const std::string log = harness_.Log();
  EXPECT_EQ(log.find("render_latest_end result=0"), std::string::npos);
  EXPECT_LT(velmora::testing::CountOccurrences(log, "render_latest_begin"), 5u);
}

TEST_F(DeviceWindowTest, APhoneOnItsSideOpensALandscapeWindow) {
  harness_.TurnDevice(kDevice, true);
  OpenWindow();
  ASSERT_TRUE(harness_.WaitForLog("[window] auto_resize frame=1280x720", kLong)) << harness_.Log();
  const auto outline = harness_.x().Geometry(window_);
  ASSERT_TRUE(outline);
  EXPECT_GT(outline->width, outline->height);
  EXPECT_EQ(harness_.Log().find("[window] keep_initial_rect"), std::string::npos) << "the portrait start rect is not kept";
  ExpectClickLandsOver(1280, 720);
}

TEST_F(DeviceWindowTest, APhoneTurnedWhileShownTurnsTheWindowAndTheTouches) {
  OpenWindow();
  const auto before = harness_.x().Geometry(window_);
  ASSERT_TRUE(before);
  ASSERT_LT(before->width, before->height);
  harness_.TurnDevice(kDevice, true);
  // The first landscape frame waits for the window to turn, then is drawn.
  ASSERT_TRUE(harness_.WaitForLog("[window] auto_resize frame=1280x720", kLong)) << harness_.Log();
  ASSERT_TRUE(WaitUntil([&] { return harness_.x().Geometry(window_)->width > harness_.x().Geometry(window_)->height; },
                        kLong));
  ASSERT_TRUE(WaitForPicture()) << harness_.Log();
  ExpectClickLandsOver(1280, 720);
  const std::string log = harness_.Log();
  EXPECT_LT(log.find("[window] keep_initial_rect frame=720x1280"), log.find("[window] auto_resize frame=1280x720"));
  EXPECT_EQ(log.find("[submit-frame-failed]"), std::string::npos) << log;
}

TEST_F(DeviceWindowTest, AfterAResizeToAnotherAspectTheRoundedOutlineAndACornerFollow) {
  constexpr Rgb kDesktop{255, 0, 255};
  harness_.x().FillRoot(kDesktop);
  OpenWindow();
  const auto before = harness_.x().Geometry(window_);
  ASSERT_TRUE(before);
  harness_.x().Resize(window_, before->width + 300, before->height - 200);
  ASSERT_TRUE(WaitUntil([&] { return harness_.x().Geometry(window_)->width == before->width + 300; }, kLong));
  std::this_thread::sleep_for(300ms);  // the next frames are drawn at the new size
  // The title bar's top corners and the side bar's bottom-right corner are
  // rounded (the desktop shows through); the picture's corner is square.
  const auto outline = *harness_.x().Geometry(window_);
  const auto desktop_at = [&](const Image& image, int x, int y) {
    return image.Count({x, y, 1, 1}, kDesktop, 0) == 1;
  };
  Image window_image;
  EXPECT_TRUE(WaitUntil(
      [&] {
        window_image = harness_.x().Grab(outline);
        const int right = outline.width - 1;
        const int bottom = outline.height - 1;
        return !window_image.Empty() && desktop_at(window_image, 0, 0) && desktop_at(window_image, 1, 0) &&
               desktop_at(window_image, right, 0) && desktop_at(window_image, right, 1) &&
               desktop_at(window_image, right, bottom) && desktop_at(window_image, right - 1, bottom) &&
               !desktop_at(window_image, 0, bottom) && !desktop_at(window_image, 20, 2) &&
               !desktop_at(window_image, right - 20, 2) && !desktop_at(window_image, right - 20, bottom - 1);
      },
      kLong));
  EXPECT_EQ(window_image.Count({0, 7, 1, outline.height - 14}, kDesktop, 0), 0) << "only the corners are cut";
  const ScreenRect picture = harness_.PictureArea(window_);
  // Near the bottom-right corner of the drawn picture (stretched to fill).
  // The side bar covers the picture's last 5 pixels on the right.
  const int x = picture.x + picture.width - 8;
  const int y = picture.y + picture.height - 4;
  harness_.x().Click(x, y);
  const json down = WaitForTouch("down");
  ASSERT_FALSE(down.is_null());
  EXPECT_NEAR(down["x"].get<double>(), 1.0 - 8.0 / picture.width, 0.01);
  EXPECT_NEAR(down["y"].get<double>(), 1.0 - 4.0 / picture.height, 0.01);
  EXPECT_TRUE(MarkerShownAt(x - 6, y - 6));
}

TEST_F(DeviceWindowTest, KeysTextAndTheClipboardBothWays) {
  OpenWindow();
  const ScreenRect picture = harness_.PictureArea(window_);
  harness_.x().Click(picture.x + picture.width / 2, picture.y + picture.height / 2);  // focus
  WaitForTouch("up");
  harness_.x().Type("aA");
  harness_.x().Tap("Return");
  ASSERT_TRUE(harness_.WaitForDeviceText(kDevice, [](const json& t) { return t.value("code", "") == "KEYCODE_ENTER" && t.value("action", "") == "up"; }, kLong));
  EXPECT_EQ(KeyboardOf(kDevice), (std::vector<std::string>{"text a", "key down KEYCODE_SHIFT_LEFT meta=1", "text A",
                                                "key up KEYCODE_SHIFT_LEFT meta=0", "key down KEYCODE_ENTER meta=0",
                                                "key up KEYCODE_ENTER meta=0"}));
  EXPECT_TRUE(WaitUntil([&] { return harness_.DeviceState(kDevice).value("typed", "") == "aA\n"; }, kLong));

  // Ctrl+C: the device's clipboard lands on the desktop's.
  harness_.SetDeviceClipboard("from the device 中");
  harness_.x().Key("Control_L", true);
  harness_.x().Tap("c");
  harness_.x().Key("Control_L", false);
  EXPECT_TRUE(PumpUntil([] { return QGuiApplication::clipboard()->text() == QStringLiteral("from the device 中"); }, kLong))
      << harness_.Log();

  // Ctrl+V: the desktop's text goes to the device, to be pasted.
  QGuiApplication::clipboard()->setText(QStringLiteral("from the desktop"));
  harness_.x().Key("Control_L", true);
  harness_.x().Tap("v");
  harness_.x().Key("Control_L", false);
  EXPECT_TRUE(PumpUntil(
      [&] {
        for (const json& text : OfType(harness_.DeviceTexts(kDevice), "clipboard_set")) {
          if (text.value("text", "") == "from the desktop" && text.value("paste", false)) return true;
        }
        return false;
      },
      kLong))
      << harness_.Log();
  const auto texts = harness_.DeviceTexts(kDevice);
  EXPECT_EQ(OfType(texts, "clipboard_get").size(), 1u);
  for (const json& key : OfType(texts, "key")) EXPECT_NE(key.value("code", ""), "KEYCODE_C") << "shortcuts send no keys";
  EXPECT_NE(harness_.Log().find("[clipboard] push_requested paste=1 len=16"), std::string::npos);
}

TEST_F(DeviceWindowTest, AClickIntoThePictureTakesTheKeyboardWithoutAWindowManager) {
  OpenWindow();
  // Another application took the keyboard; no window manager hands it back.
  harness_.x().FocusNowhere();
  const ScreenRect picture = harness_.PictureArea(window_);
  harness_.x().Click(picture.x + picture.width / 2, picture.y + picture.height / 2);
  WaitForTouch("up");
  harness_.x().Key("Control_L", true);
  harness_.x().Tap("a");
  harness_.x().Key("Control_L", false);
  harness_.x().Type("k");
  EXPECT_TRUE(harness_.WaitForDeviceText(kDevice, [](const json& t) { return t.value("text", "") == "k"; }, kLong))
      << harness_.Log();
  EXPECT_TRUE(harness_.WaitForDeviceText(
      kDevice, [](const json& t) { return t.value("code", "") == "KEYCODE_A" && t.value("meta", 0) == 0x1000; }, kLong));

  // A further click keeps the keyboard with the picture, also while the
  // button is held (a drag).
  harness_.x().Click(picture.x + picture.width / 3, picture.y + picture.height / 2);
  harness_.x().Type("m");
  EXPECT_TRUE(harness_.WaitForDeviceText(kDevice, [](const json& t) { return t.value("text", "") == "m"; }, kLong));
  harness_.x().MoveTo(picture.x + picture.width / 2, picture.y + picture.height / 3);
  harness_.x().Button(true);
  harness_.x().Type("n");
  EXPECT_TRUE(harness_.WaitForDeviceText(kDevice, [](const json& t) { return t.value("text", "") == "n"; }, kLong));
  harness_.x().Button(false);
}

TEST_F(DeviceWindowTest, AnAccentComposedByTheInputMethodTravelsAsOneText) {
  // The toolkit's own input method composes dead keys, as IBus or Fcitx
  // compose pinyin: the keys it takes are not the device's.
  ASSERT_TRUE(harness_.x().AddKeysym("dead_acute"));
  OpenWindow();
  const ScreenRect picture = harness_.PictureArea(window_);
  harness_.x().Click(picture.x + picture.width / 2, picture.y + picture.height / 2);
  WaitForTouch("up");
  harness_.x().Tap("dead_acute");
  harness_.x().Tap("e");
  harness_.x().Tap("Return");
  ASSERT_TRUE(harness_.WaitForDeviceText(
      kDevice, [](const json& t) { return t.value("code", "") == "KEYCODE_ENTER" && t.value("action", "") == "up"; },
      kLong));
  EXPECT_EQ(KeyboardOf(kDevice), (std::vector<std::string>{"text \xC3\xA9", "key down KEYCODE_ENTER meta=0",
                                                          "key up KEYCODE_ENTER meta=0"}));
}

TEST_F(DeviceWindowTest, AQualitySwitchFlipsTheFileAndTellsTheShell) {
  OpenWindow();
  ClickQuality();
  ASSERT_TRUE(harness_.shell().WaitFor("quality_commit", kLong)) << harness_.Log();
  const auto seen = harness_.shell().Observations();
  for (const auto& observation : seen) {
    if (observation.what != "quality_commit") continue;
    EXPECT_TRUE(observation.message.use_pro);
    EXPECT_EQ(observation.message.device_id, kDevice);
    EXPECT_EQ(observation.message.pid, host_->pid());
  }
  std::ifstream file(stream_);
  EXPECT_TRUE(json::parse(file)["use_pro_token"].get<bool>());
  EXPECT_TRUE(harness_.WaitForLog("switch_complete reason=quality target_use_pro=1", kLong));
  EXPECT_TRUE(WaitForPicture()) << "the new stream plays";
}

TEST_F(DeviceWindowTest, AFailedQualitySwitchBringsThePreviousStreamBack) {
  OpenWindow();
  // The new stream's booking is refused once: the switch fails after its
  // new controller started.
  harness_.SetFault("/app-webrtc-h265", {{"status", 500}, {"body", "{\"message\":\"busy\"}"}, {"times", 1}});
  ClickQuality();
  ASSERT_TRUE(harness_.WaitForLog("switch_abort reason=controller_failed request=quality", kLong));
  ASSERT_TRUE(harness_.WaitForLog("switch_complete reason=restore", kLong));
  // The quality shown, the file and the stream agree again: the previous one.
  std::ifstream file(stream_);
  EXPECT_FALSE(json::parse(file)["use_pro_token"].get<bool>());
  EXPECT_NE(harness_.Log().find("switch_config_rollback use_pro=0 success=1"), std::string::npos);
  EXPECT_FALSE(harness_.shell().WaitFor("quality_commit", 100ms));
  EXPECT_TRUE(WaitForPicture()) << "the window plays again";
}

TEST_F(DeviceWindowTest, AUtf8ConfigurationPathIsLoggedAsItIs) {
  const auto folder = harness_.root() / "\xE9\x85\x8D\xE7\xBD\xAE";  // "配置"
  std::filesystem::create_directories(folder);
  const std::string missing = (folder / "probe.stream.json").string();
  host_ = harness_.StartHost(missing);
  ASSERT_TRUE(harness_.WaitForHostWindow(*host_));
  ASSERT_TRUE(harness_.WaitForLog(" device_id=(config_load_failed)", kLong));
  EXPECT_NE(harness_.Log().find("[startup] role=host pid=" + std::to_string(host_->pid())), std::string::npos);
  EXPECT_NE(harness_.Log().find(" config=" + missing + " direct_d3d12="), std::string::npos) << harness_.Log();
}

TEST_F(DeviceWindowTest, TheCloseHandshakeArrivesInOrder) {
  OpenWindow();
  host_->Terminate();  // the shell's close request
  EXPECT_EQ(host_->WaitForExit(kLong), 0);
  ASSERT_TRUE(harness_.shell().WaitFor("close_event", kLong));
  // Each step of the handshake holds what came before it: the close notice
  // is sent once the cleanup event is set, the close event once the notice
  // was sent; the window-closed line precedes them all.
  const auto seen = harness_.shell().Observations();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.front().what, "window_closed");
  for (const auto& observation : seen) {
    if (observation.what == "close_notice") {
      EXPECT_TRUE(observation.cleanup_was_set);
    }
    if (observation.what == "close_event") {
      EXPECT_TRUE(observation.notice_was_in && observation.cleanup_was_set);
    }
  }
  const std::string log = harness_.Log();
  EXPECT_LT(log.find("[shutdown] cleanup_complete_signal"), log.find("[shutdown] close_notify_after_cleanup"));
  EXPECT_NE(log.find("[shutdown] fast_exit_terminate_process"), std::string::npos);
}

// A terminal's Ctrl+C and a logout's hang-up close the window as the
// shell's close request does, never end the host by their default action.
TEST_F(DeviceWindowTest, InterruptAndHangUpCloseTheWindowLikeTheShellsRequest) {
  int closes = 0;
  for (const int signal : {SIGINT, SIGHUP}) {
    OpenWindow();
    ::kill(host_->pid(), signal);
    EXPECT_EQ(host_->WaitForExit(kLong), 0) << "signal " << signal;
    ++closes;
    const std::string log = harness_.Log();
    size_t seen = 0;
    for (size_t at = log.find("[window] close_requested_by_signal"); at != std::string::npos;
         at = log.find("[window] close_requested_by_signal", at + 1)) {
      ++seen;
    }
    EXPECT_EQ(seen, static_cast<size_t>(closes)) << "signal " << signal;
  }
}

TEST_F(DeviceWindowTest, AnotherClientTakingTheStreamClosesWithItsNotice) {
  OpenWindow();
  harness_.service().SetOtherClientOwns(true);
  // The notice is a message box of the host; dismissing it closes the window.
  unsigned long notice = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const unsigned long window : harness_.x().Windows(host_->pid())) {
          if (window != window_) notice = window;
        }
        return notice != 0;
      },
      kLong));
  EXPECT_NE(harness_.Log().find("[primary-stream] taken_over_close_window"), std::string::npos);
  harness_.x().Focus(notice);
  harness_.x().Tap("Return");
  EXPECT_EQ(host_->WaitForExit(kLong), 0) << harness_.Log();
  ASSERT_TRUE(harness_.shell().WaitFor("close_event", kLong));
  for (const auto& observation : harness_.shell().Observations()) {
    if (observation.what == "close_event") {
      EXPECT_TRUE(observation.notice_was_in);
    }
  }
}

TEST_F(DeviceWindowTest, AGuardedSmokeTestClosesTheWindowOnItsOwnWithTheHandshake) {
  host_ = harness_.StartHost(harness_.WriteStreamFile(kDevice), {"--guarded-direct-smoketest", "2"});
  ASSERT_TRUE(harness_.WaitForHostWindow(*host_));
  EXPECT_EQ(host_->WaitForExit(kLong), 0);
  const std::string log = harness_.Log();
  const size_t armed = log.find("[guarded-smoketest] armed timeout_ms=2000");
  const size_t fired = log.find("[guarded-smoketest] timeout_ms=2000 auto_shutdown=1");
  ASSERT_NE(armed, std::string::npos) << log;
  ASSERT_NE(fired, std::string::npos) << log;
  EXPECT_LT(fired, log.find("[shutdown] fast_exit_terminate_process"));
  EXPECT_TRUE(harness_.shell().WaitFor("close_event", kLong));
}

TEST_F(DeviceWindowTest, ABootstrapFailureShowsItsTextInsteadOfConnecting) {
  host_ = harness_.StartHost(harness_.WriteStreamFile(kDevice, {{"user_token", "not-a-token"}}));
  const auto window = harness_.WaitForHostWindow(*host_);
  ASSERT_TRUE(window);
  ASSERT_TRUE(harness_.WaitForLog("[status] VYK\xE4\xBA\x91\xE6\x89\x8B\xE6\x9C\xBA (Failed)", kLong)) << harness_.Log();
  // The page layout (a light page with a heading) replaces the dark pill.
  const ScreenRect video = harness_.VideoArea(*window);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const Image image = harness_.x().Grab(video);
        return !image.Empty() && image.Count({0, video.height - 60, video.width, 20}, Rgb{255, 255, 255}, 30) > video.width * 15;
      },
      kLong));
  EXPECT_NE(harness_.x().Title(*window).find("(Failed)"), std::string::npos);
}

TEST_F(DeviceWindowTest, GroupControlMirrorsInputAsThePrimaryAcceptedIt) {
  OpenWindow(json::object(), {"--group-control-device-ids", "42,43,44"});
  ASSERT_TRUE(harness_.WaitForLog("[group-control] secondary_start device_id=44 result=1", kLong)) << harness_.Log();
  // Secondaries connect without video; their pings show the control channel is open.
  for (const std::int64_t device : {43, 44}) {
    ASSERT_TRUE(harness_.WaitForDeviceText(device, [](const json& t) { return t.value("type", "") == "ping"; }, kLong))
        << device;
  }
  const ScreenRect picture = harness_.PictureArea(window_);
  harness_.x().Click(picture.x + picture.width / 2, picture.y + picture.height / 3);
  harness_.x().Type("g");
  for (const std::int64_t device : {43, 44}) {
    const json down = WaitForTouch("down", 0, device);
    ASSERT_FALSE(down.is_null()) << device;
    EXPECT_EQ(down["vw"], 0) << "mirrored touches carry no picture size";
    EXPECT_EQ(down["vh"], 0);
    EXPECT_NEAR(down["x"].get<double>(), 0.5, 0.01);
    EXPECT_FALSE(WaitForTouch("up", 0, device).is_null());
    EXPECT_TRUE(harness_.WaitForDeviceText(device, [](const json& t) { return t.value("text", "") == "g"; }, kLong));
  }
  // A device key of the side bar (back) goes to the primary only.
  const auto geometry = harness_.x().Geometry(window_);
  const int back_y = geometry->y + geometry->height - 7 - 16 - 90 + 15;
  harness_.x().Click(geometry->x + geometry->width - 23, back_y);
  ASSERT_TRUE(harness_.WaitForDeviceText(kDevice, [](const json& t) { return t.value("code", "") == "KEYCODE_BACK"; }, kLong));
  for (const std::int64_t device : {43, 44}) {
    for (const json& key : OfType(harness_.DeviceTexts(device), "key")) EXPECT_NE(key.value("code", ""), "KEYCODE_BACK");
  }

  // The primary's channel drops in the middle of a drag with Shift held,
  // and then the window loses the keyboard: the primary refuses both
  // releases, and the group still gets them.
  const auto touches_of = [&](std::int64_t device, const std::string& action) {
    size_t count = 0;
    for (const json& touch : OfType(harness_.DeviceTexts(device), "touch")) count += touch.value("action", "") == action;
    return count;
  };
  const auto is_shift = [](const std::string& action) {
    return [action](const json& t) { return t.value("code", "") == "KEYCODE_SHIFT_LEFT" && t.value("action", "") == action; };
  };
  harness_.x().Click(picture.x + picture.width / 2, picture.y + picture.height / 3);  // the keyboard back
  ASSERT_TRUE(WaitUntil([&] { return touches_of(kDevice, "up") == 2; }, kLong));
  harness_.x().Key("Shift_L", true);
  for (const std::int64_t device : {43, 44}) {
    ASSERT_TRUE(harness_.WaitForDeviceText(device, is_shift("down"), kLong)) << device;
  }
  harness_.HangUpDeviceOn(kDevice, "touch", "down");
  harness_.x().MoveTo(picture.x + picture.width / 3, picture.y + picture.height / 2);
  harness_.x().Button(true);
  ASSERT_TRUE(WaitUntil([&] { return touches_of(kDevice, "down") == 3; }, kLong));
  ASSERT_TRUE(WaitUntil([&] { return harness_.DeviceState(kDevice).value("channel_closed", false); }, kLong));
  std::this_thread::sleep_for(300ms);  // the window's side of the channel learns it closed
  harness_.x().FocusNowhere();
  for (const std::int64_t device : {43, 44}) {
    EXPECT_TRUE(WaitUntil([&] { return touches_of(device, "up") == 3; }, kLong)) << device;
    EXPECT_TRUE(harness_.WaitForDeviceText(device, is_shift("up"), kLong)) << device;
  }
  harness_.x().Button(false);
  harness_.x().Key("Shift_L", false);
  EXPECT_EQ(touches_of(kDevice, "up"), 2u) << "the primary refused the release";
  EXPECT_FALSE(harness_.WaitForDeviceText(kDevice, is_shift("up"), 0ms));
}

TEST_F(DeviceWindowTest, ADriverWithTooOldAnOpenGlDrawsWithTheSoftwarePresenter) {
  // OpenGL asked for, but the driver makes only a 2.1 context, which the
  // OpenGL presenter cannot draw with: the window plays through the
  // software presenter instead of failing on every frame.
  ::setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
  ::setenv("VELMORA_PRESENTER_OVERRIDE", "opengl", 1);
  stream_ = harness_.WriteStreamFile(kDevice);
  host_ = harness_.StartHost(stream_);
  ::unsetenv("MESA_GL_VERSION_OVERRIDE");
  ::unsetenv("VELMORA_PRESENTER_OVERRIDE");
  const auto window = harness_.WaitForHostWindow(*host_);
  ASSERT_TRUE(window) << harness_.Log();
  window_ = *window;
  ASSERT_TRUE(harness_.WaitForLog("[first-frame]", kLong)) << harness_.Log();
  EXPECT_TRUE(WaitForPicture()) << harness_.Log();
  const std::string log = harness_.Log();
  EXPECT_NE(log.find("[presenter] choice=software reason=env_override_gl_version_unsupported context_version=2.1"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Renderer Disabled"), std::string::npos);
  EXPECT_EQ(log.find("[renderer-recover]"), std::string::npos);
}

TEST_F(DeviceWindowTest, ARefreshDuringTheWaitForThePreviousCleanupPlaysAndTakesInput) {
  // The previous window is still closing: this host shows its window and
  // holds its controller start until the previous host's cleanup event.
  const std::string previous_cleanup = "Local\\VelmoraStreamCleanup_held_" + std::to_string(::getpid());
  struct NameRemoval {
    std::string name;
    ~NameRemoval() { platform::NamedEvent::Remove(name); }
  } removal{previous_cleanup};
  auto held = platform::NamedEvent::Create(previous_cleanup);
  ASSERT_TRUE(held);
  stream_ = harness_.WriteStreamFile(kDevice);
  host_ = harness_.StartHost(stream_, {"--wait-cleanup-event", previous_cleanup});
  const auto window = harness_.WaitForHostWindow(*host_);
  ASSERT_TRUE(window) << harness_.Log();
  window_ = *window;
  ASSERT_TRUE(harness_.WaitForLog("[startup] waiting_previous_cleanup", kLong));
  ClickRefresh();
  ASSERT_TRUE(harness_.WaitForLog("switch_request reason=refresh", kLong)) << harness_.Log();
  ASSERT_TRUE(harness_.WaitForLog("switch_phase=waiting_controller_start", kLong)) << harness_.Log();
  if (harness_.Log().find("[startup] previous_cleanup_wait_timeout") != std::string::npos) {
    GTEST_SKIP() << "the wait for the previous cleanup ended before the refresh could be clicked";
  }
  held->Set();
  ASSERT_TRUE(harness_.WaitForLog("[startup] previous_cleanup_", kLong)) << harness_.Log();
  // The start that waited for the cleanup has been handled: dropped, or (as
  // it must not) run against the switch's controller.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = harness_.Log();
        return log.find("[startup] controller_start_dropped_stale") != std::string::npos ||
               log.find("[startup] controller_start_failed") != std::string::npos;
      },
      kLong))
      << harness_.Log();
  ASSERT_TRUE(harness_.WaitForLog("switch_complete reason=refresh", kLong)) << harness_.Log();
  ASSERT_TRUE(WaitForPicture()) << harness_.Log();
  const ScreenRect picture = harness_.PictureArea(window_);
  harness_.x().Click(picture.x + picture.width / 2, picture.y + picture.height / 3);
  EXPECT_FALSE(WaitForTouch("down").is_null()) << "input reaches the device";
  const std::string log = harness_.Log();
  EXPECT_EQ(log.find("controller_start_failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("Start Failed"), std::string::npos);
}

TEST_F(DeviceWindowTest, ASecondHostWaitsForTheFirstOnesCleanup) {
  OpenWindow();
  // The second host is started as the shell does while the first is closing:
  // with the first one's cleanup event to wait for.
  const std::string second_stream = harness_.WriteStreamFile(43);
  auto second = harness_.StartHost(second_stream, {"--wait-cleanup-event", harness_.shell().cleanup_event_name()},
                                   /*with_shell=*/false);
  ASSERT_TRUE(harness_.WaitForLog("[startup] waiting_previous_cleanup", kLong));
  host_->Terminate();
  ASSERT_EQ(host_->WaitForExit(kLong), 0);
  ASSERT_TRUE(harness_.WaitForLog("[startup] previous_cleanup_complete", kLong)) << harness_.Log();
  EXPECT_TRUE(harness_.WaitForDeviceText(43, [](const json&) { return true; }, kLong)) << "the second device connects";
  const std::string log = harness_.Log();
  const size_t cleanup = log.find("[shutdown] cleanup_complete_signal");
  const size_t resumed = log.find("[startup] previous_cleanup_complete");
  const size_t second_start = log.find("[stream-window] startup config=" + second_stream);
  ASSERT_NE(second_start, std::string::npos);
  EXPECT_LT(cleanup, resumed);
  EXPECT_LT(resumed, second_start) << "the second controller starts only after the first one let go";
}

TEST_F(DeviceWindowTest, APreviousHostThatNeverFinishesDelaysTheStartAndNoMore) {
  // The shell names the previous host's cleanup event; nobody ever sets it.
  stream_ = harness_.WriteStreamFile(kDevice);
  host_ = harness_.StartHost(stream_, {"--wait-cleanup-event", harness_.shell().cleanup_event_name()},
                             /*with_shell=*/false);
  const auto window = harness_.WaitForHostWindow(*host_);
  ASSERT_TRUE(window) << harness_.Log();
  window_ = *window;
  ASSERT_TRUE(harness_.WaitForLog("[startup] previous_cleanup_wait_timeout", kLong)) << harness_.Log();
  ASSERT_TRUE(WaitForPicture()) << "the device starts anyway\n" << harness_.Log();
  const std::string log = harness_.Log();
  const size_t waiting = log.find("[startup] waiting_previous_cleanup");
  const size_t timeout = log.find("[startup] previous_cleanup_wait_timeout");
  ASSERT_NE(waiting, std::string::npos);
  EXPECT_LT(waiting, timeout);
  EXPECT_LT(timeout, log.find("[stream-window] startup config=" + stream_)) << "the controller starts after the wait";
}

TEST_F(DeviceWindowTest, AClosedWindowStillWaitingForThePreviousHostNeverStartsItsDevice) {
  stream_ = harness_.WriteStreamFile(kDevice);
  host_ = harness_.StartHost(stream_, {"--wait-cleanup-event", harness_.shell().cleanup_event_name()});
  ASSERT_TRUE(harness_.WaitForHostWindow(*host_)) << harness_.Log();
  ASSERT_TRUE(harness_.WaitForLog("[startup] waiting_previous_cleanup", kLong));
  host_->Terminate();
  EXPECT_EQ(host_->WaitForExit(kLong), 0) << harness_.Log();
  EXPECT_TRUE(harness_.shell().WaitFor("close_event", kLong)) << "the close handshake still runs";
  const std::string log = harness_.Log();
  EXPECT_NE(log.find("[startup] controller_start_cancelled_on_shutdown"), std::string::npos) << log;
  EXPECT_EQ(log.find("[stream-window] startup config="), std::string::npos) << "no controller was started";
  EXPECT_EQ(log.find("previous_cleanup_wait_timeout"), std::string::npos);
  EXPECT_TRUE(harness_.DeviceTexts(kDevice).empty()) << "the device never heard from this host";
}

}  // namespace
}  // namespace velmora::app::stream_window_host::testing
