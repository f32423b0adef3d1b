// The run's observer and video sink, its small helpers, and the runtime pool
// with a runtime factory of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/thumbnails/thumbnail_media_link.h"
#include "app/thumbnails/thumbnail_run_support.h"
#include "app/thumbnails/thumbnail_runtime_pool.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "tests/thumbnails/fake_media.h"

namespace velmora::app {
namespace {

TEST(ThumbnailObserverTest, KeepsTheLastOfferTheFirstErrorAndEveryCandidate) {
  std::vector<std::wstring> lines;
  ThumbnailSessionObserver observer([&lines](std::wstring line) { lines.push_back(std::move(line)); }, 7);
  observer.OnLocalDescription({"offer", "first"});
  observer.OnLocalDescription({"offer", "second"});
  observer.OnLocalIceCandidate({"0", 0, "a"});
  observer.OnLocalIceCandidate({"0", 0, "b"});
  observer.OnError("");
  observer.OnError("first failure");
  observer.OnError("second failure");
  observer.OnSessionLog("");
  observer.OnSessionLog("session_close_begin");
  const ThumbnailObserverSnapshot snapshot = observer.Snapshot();
  ASSERT_TRUE(snapshot.local_description);
  EXPECT_EQ(snapshot.local_description->sdp, "second");
  ASSERT_EQ(snapshot.local_candidates.size(), 2u);
  EXPECT_EQ(snapshot.local_candidates[1].candidate, "b");
  EXPECT_EQ(snapshot.first_error, "first failure");
  EXPECT_EQ(lines, std::vector<std::wstring>{L"[thumb-rtc] device_id=7 session_close_begin"});

  ThumbnailSessionObserver silent({}, 7);
  silent.OnSessionLog("anything");  // no log callback: nothing happens
}

TEST(ThumbnailVideoSinkTest, ForwardsUntilTheStopFlagIsSet) {
  int firsts = 0;
  std::vector<std::uint64_t> frame_ids;
  ShellThumbnailSessionCallbacks callbacks;
  callbacks.on_first_frame = [&firsts] { ++firsts; };
  callbacks.on_frame = [&frame_ids](vykrtc::DecodedVideoFrame frame) { frame_ids.push_back(frame.frame_id); };
  auto flags = std::make_shared<ThumbnailSessionFlags>();
  auto first_frame = std::make_shared<std::atomic<bool>>(false);
  ThumbnailVideoSink sink(callbacks, flags, first_frame);
  vykrtc::DecodedVideoFrame frame;
  frame.frame_id = 1;
  sink.OnFirstFrame();
  sink.OnDecodedFrame(frame);
  flags->stop_requested.store(true);
  frame.frame_id = 2;
  sink.OnFirstFrame();
  sink.OnDecodedFrame(frame);
  EXPECT_EQ(firsts, 1);
  EXPECT_TRUE(first_frame->load());
  EXPECT_EQ(frame_ids, std::vector<std::uint64_t>{1});

  // Without flags or first-frame flag it forwards and sets nothing; without
  // a frame callback frames are dropped.
  ThumbnailVideoSink bare(callbacks, nullptr, nullptr);
  frame.frame_id = 3;
  bare.OnFirstFrame();
  bare.OnDecodedFrame(frame);
  EXPECT_EQ(firsts, 2);
  EXPECT_EQ(frame_ids, (std::vector<std::uint64_t>{1, 3}));
  ThumbnailVideoSink no_callbacks({}, nullptr, nullptr);
  no_callbacks.OnFirstFrame();
  no_callbacks.OnDecodedFrame(frame);
}

TEST(ThumbnailRunSupportTest, OfferAndTimeoutReadings) {
  ThumbnailObserverSnapshot snapshot;
  EXPECT_FALSE(OfferHasH265(snapshot));
  for (const auto& [sdp, h265] : std::vector<std::pair<std::string, bool>>{
           {"a=rtpmap:96 H265/90000", true}, {"a=rtpmap:96 h265/90000", true}, {"a=rtpmap:96 VP8/90000", false}}) {
    snapshot.local_description = vykrtc::SessionDescription{"offer", sdp};
    EXPECT_EQ(OfferHasH265(snapshot), h265) << sdp;
  }
  EXPECT_TRUE(IsSignalingTimeout(std::runtime_error("WebSocket receive timed out after 500 ms")));
  EXPECT_TRUE(IsSignalingTimeout(std::runtime_error("WinHttpWebSocketReceive failed with Win32 error 12002")));
  EXPECT_FALSE(IsSignalingTimeout(std::runtime_error("signaling connection is already closed.")));
  EXPECT_EQ(SessionJsonKeys(nlohmann::json::parse(R"({"token":1,"edge_url":2})")), "edge_url,token");
  EXPECT_EQ(SessionJsonKeys(nlohmann::json::array()), "");
}

TEST(ThumbnailRunSupportTest, OfferWaitEndsOnOfferErrorOrStop) {
  std::atomic<bool> stop{false};
  ThumbnailSessionObserver with_error({}, 1);
  with_error.OnError("no codec");
  const auto start = std::chrono::steady_clock::now();
  WaitForLocalOffer(with_error, stop);
  ThumbnailSessionObserver nothing({}, 1);
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    stop.store(true);
  });
  WaitForLocalOffer(nothing, stop);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

class PoolTest : public ::testing::Test {
 protected:
  std::unique_ptr<vykrtc::Runtime> Create(const vykrtc::RuntimeConfig& config) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // creation takes a while
    std::lock_guard lock(mutex_);
    configs_.push_back(config);
    if (fail_) throw std::runtime_error("engine refused");
    return std::make_unique<testing::FakeRuntime>();
  }
  ShellThumbnailRuntimePool MakePool(std::string backend_override = {}) {
    return ShellThumbnailRuntimePool(
        true, [this](const vykrtc::RuntimeConfig& config) { return Create(config); },
        [backend_override] { return backend_override; });
  }
  std::vector<std::wstring> LogLines() const {
    std::vector<std::wstring> lines;
    std::string text = velmora::testing::ReadFileBytes(folder_.path() / "log.txt");
    std::wstring wide(text.begin(), text.end());
    for (size_t start = 0, end; (end = wide.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
      const std::wstring line = wide.substr(start, end - start);
      lines.push_back(line.substr(line.find(L"[thumb]")));
    }
    return lines;
  }

  velmora::testing::TempFolder folder_;
  std::shared_ptr<ShellLogState> log_ = MakeShellLogState((folder_.path() / "log.txt").wstring());
  std::mutex mutex_;
  std::vector<vykrtc::RuntimeConfig> configs_;
  bool fail_ = false;
};

TEST_F(PoolTest, ConcurrentStartsShareOneRuntime) {
  auto pool = MakePool();
  std::shared_ptr<vykrtc::Runtime> first, second;
  std::thread a([&] { first = pool.AcquireRuntime(log_, "direct"); });
  std::thread b([&] { second = pool.AcquireRuntime(log_, " Direct "); });
  a.join();
  b.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  ASSERT_EQ(configs_.size(), 1u);
  EXPECT_FALSE(configs_[0].force_relay);
  EXPECT_TRUE(configs_[0].loopback_only);
  EXPECT_EQ(configs_[0].profile, "interactive");
  EXPECT_EQ(LogLines(), std::vector<std::wstring>{L"[thumb] shared_runtime_create result=1 transport=direct backend_override="});
}

TEST_F(PoolTest, TransportChangeMakesARelayRuntimeAndKeepsTheOldOneForItsSessions) {
  auto pool = MakePool("ffmpeg_software");
  auto direct = pool.AcquireRuntime(log_, "direct");
  for (const char* mode : {"relay", "force_turn", "force-turn", "TURN"}) {
    auto relay = pool.AcquireRuntime(log_, mode);
    EXPECT_NE(relay, direct);
  }
  ASSERT_EQ(configs_.size(), 2u);
  EXPECT_TRUE(configs_[1].force_relay);
  EXPECT_EQ(configs_[1].h265_backend_override, "ffmpeg_software");
  EXPECT_EQ(direct.use_count(), 1);  // the pool let go; the session's holder is the last
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], L"[thumb] shared_runtime_reset transport_changed old=direct new=turn");
  EXPECT_EQ(lines[2], L"[thumb] shared_runtime_create result=1 transport=turn backend_override=ffmpeg_software");
}

TEST_F(PoolTest, FailedCreationAndTakenRuntimeLeaveItEmpty) {
  auto pool = MakePool();
  fail_ = true;
  EXPECT_FALSE(pool.AcquireRuntime(log_, "turn"));
  fail_ = false;
  auto runtime = pool.AcquireRuntime(log_, "turn");
  ASSERT_TRUE(runtime);
  EXPECT_EQ(pool.TakeRuntime(), runtime);
  EXPECT_FALSE(pool.TakeRuntime());
  // A worker that asks after the shutdown took it gets a fresh one.
  EXPECT_NE(pool.AcquireRuntime(log_, "turn"), runtime);
  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], L"[thumb] shared_runtime_create_exception error=engine refused");
  EXPECT_EQ(lines[1], L"[thumb] shared_runtime_create result=0 transport=turn backend_override=");
}

TEST(ThumbnailPoolOverrideTest, ProbeFileThatFailsItsRulesGivesNoOverride) {
  velmora::testing::TempFolder root;
  std::filesystem::create_directories(root.path() / "src/headless_rtc_probe/config");
  std::filesystem::create_directories(root.path() / "logs");
  const velmora::testing::ScopedEnv env("VELMORA_NATIVE_ROOT", root.path().c_str());
  EXPECT_EQ(ShellThumbnailRuntimePool::ReadProbeBackendOverride(), "");
  const auto probe = root.path() / "src/headless_rtc_probe/config/probe.local.json";
  std::ofstream(probe) << R"({"h265_backend_override":"ffmpeg_software"})";
  EXPECT_EQ(ShellThumbnailRuntimePool::ReadProbeBackendOverride(), "");  // no token, no device
  std::ofstream(probe) << R"({"api_base_url":"http://x","user_token":"t","device_id":1,)"
                          R"("h265_backend_override":"ffmpeg_software"})";
  EXPECT_EQ(ShellThumbnailRuntimePool::ReadProbeBackendOverride(), "ffmpeg_software");
}

}  // namespace
}  // namespace velmora::app
