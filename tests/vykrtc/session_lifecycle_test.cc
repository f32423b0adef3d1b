// Session behaviour that needs no peer: start-up failures, closing early, and
// callbacks that arrive after their session is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/support/temp_folder.h"
#include "tests/vykrtc/session_recorder.h"
#include "vykrtc/runtime.h"

namespace vykrtc {
namespace {

using namespace std::chrono_literals;

class SessionLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    std::filesystem::create_directories(root_ / "logs");
    ::setenv("VELMORA_NATIVE_ROOT", root_.c_str(), 1);
    RuntimeConfig config;
    config.loopback_only = true;
    runtime_ = CreateRuntime(config);
  }
  void TearDown() override {
    runtime_.reset();
  }
  velmora::testing::TempFolder temp_;
  std::filesystem::path root_;
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(SessionLifecycleTest, RuntimeDiagnosticsBeforeAnyDecoder) {
  EXPECT_TRUE(HasNativeBackend());
  EXPECT_EQ(runtime_->StatusText(), "webrtc_gn_modular");
  EXPECT_EQ(runtime_->VideoFactoryName(), "preferred");
  EXPECT_EQ(runtime_->PlatformH265Backend(), "ffmpeg_software");
  EXPECT_TRUE(runtime_->IsPlatformH265Available());
  EXPECT_EQ(runtime_->DecoderCreateCount(), 0);
  const RuntimeDiagnostics diagnostics = runtime_->GetDiagnostics();
  EXPECT_EQ(diagnostics.decoder_last_frame_kind, "unknown");
  EXPECT_EQ(diagnostics.decoder_last_nal_unit_type, -1);
  EXPECT_TRUE(diagnostics.decoder_recent_events.empty());
  EXPECT_TRUE(diagnostics.probe_report.ffmpeg_software_available);
  EXPECT_FALSE(diagnostics.probe_report.vaapi_available);
  EXPECT_NE(diagnostics.probe_report.vaapi_detail, "unprobed");
}

TEST_F(SessionLifecycleTest, CloseBeforeStartAndTwice) {
  testing::SessionRecorder recorder;
  auto session = runtime_->CreateSession({}, &recorder);
  EXPECT_FALSE(session->SendControl("{}"));
  session->Close();
  session->Close();
  const std::vector<std::string> expected = {
      "session_close_begin", "session_close_stats_state_cleared",
      "session_close_detach_remote_video_track_elapsed_ms=", "session_close_signaling_blocking_call_begin",
      "session_close_control_channel_absent", "session_close_peer_connection_absent",
      "session_close_signaling_blocking_call_elapsed_ms=", "session_close_end",
      "session_close_begin", "session_close_stats_state_cleared", "session_close_skip_already_closed"};
  ASSERT_EQ(recorder.log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(recorder.log[i].rfind(expected[i], 0), 0u) << i;
  session->Start();  // closed: nothing happens
  EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(SessionLifecycleTest, CallbacksAfterCloseReachNobody) {
  for (int round = 0; round < 20; ++round) {
    testing::SessionRecorder recorder;
    SessionConfig config;
    config.watch = true;
    config.control = round % 2 == 0;
    config.preferred_video_codec = "H265";
    auto session = runtime_->CreateSession(config, &recorder);
    session->Start();
    if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(round));
    session->Close();
    const size_t reports = recorder.Read([&] { return recorder.errors.size() + (recorder.offer ? 1 : 0); });
    session.reset();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(recorder.Read([&] { return recorder.errors.size() + (recorder.offer ? 1 : 0); }), reports);
  }
}

TEST_F(SessionLifecycleTest, UnknownCodecReportsTheCapabilities) {
  testing::SessionRecorder recorder;
  SessionConfig config;
  config.watch = true;
  config.preferred_video_codec = "AV2";
  auto session = runtime_->CreateSession(config, &recorder);
  session->Start();
  ASSERT_EQ(recorder.errors.size(), 1u);
  EXPECT_EQ(recorder.errors[0].rfind("Preferred video codec 'AV2' unavailable in receiver capabilities. codecs=", 0),
            0u);
  EXPECT_NE(recorder.errors[0].find("H265"), std::string::npos);
  EXPECT_FALSE(recorder.WaitFor(300ms, [&] { return recorder.offer.has_value(); }));
}

TEST_F(SessionLifecycleTest, RemoteDescriptionErrors) {
  testing::SessionRecorder recorder;
  SessionConfig config;
  config.watch = true;
  config.control = true;
  config.preferred_video_codec = "h265";
  auto session = runtime_->CreateSession(config, &recorder);
  session->Start();
  ASSERT_TRUE(recorder.WaitFor(5s, [&] { return recorder.offer.has_value(); }));
  session->SetRemoteDescription({"Answer", "v=0"});
  session->SetRemoteDescription({"answer", "not sdp"});
  session->SetRemoteDescription({"answer", ""});
  ASSERT_TRUE(recorder.WaitFor(2s, [&] { return recorder.errors.size() >= 3; }));
  EXPECT_EQ(recorder.errors[0], "SetRemoteDescription parse failed: unsupported remote session description type: Answer");
  EXPECT_EQ(recorder.errors[1].rfind("SetRemoteDescription parse failed: failed to parse remote session description", 0),
            0u);
  EXPECT_EQ(recorder.errors[2], "SetRemoteDescription parse failed: remote session description SDP is empty.");
  // Candidates wait for the answer; an empty one is reported only then.
  session->AddRemoteIceCandidate({"0", 0, ""});
  EXPECT_EQ(recorder.Read([&] { return recorder.errors.size(); }), 3u);
  EXPECT_FALSE(session->SendControl("{\"type\":\"ping\"}"));  // still connecting
  EXPECT_FALSE(session->SendControl(""));
}

}  // namespace
}  // namespace vykrtc
