// Media between the client and the peer in a process of its own.
#include "tests/vykrtc/two_party_fixture.h"
#include "vykrtc/lost_picture_policy.h"
#include "vykrtc/runtime_state.h"

#include <optional>

namespace vykrtc::testing {
namespace {

TEST_F(TwoPartyTest, FramesStatisticsAndClose) {
  UsePeerProcess();
  StartSession();
  ASSERT_TRUE(recorder_.WaitFor(25s, [&] { return recorder_.frames.size() >= 10; }))
      << "frames=" << recorder_.Read([&] { return recorder_.frames.size(); })
      << " errors: " << recorder_.Read([&] { return recorder_.errors.size(); });
  recorder_.Read([&] {
    EXPECT_EQ(recorder_.first_frames, 1);
    ASSERT_GE(recorder_.geometries.size(), 1u);
    EXPECT_EQ(recorder_.geometries.front(), (VideoFrameGeometry{720, 1280, 0}));
    for (size_t i = 0; i < recorder_.frames.size(); ++i) {
      const DecodedVideoFrame& frame = recorder_.frames[i];
      EXPECT_EQ(frame.width, 720);
      EXPECT_EQ(frame.height, 1280);
      EXPECT_EQ(frame.rotation, 0);
      ASSERT_NE(frame.picture, nullptr);
      if (i > 0) {
        EXPECT_GT(static_cast<int32_t>(frame.rtp_timestamp - recorder_.frames[i - 1].rtp_timestamp), 0);
        EXPECT_GE(frame.timestamp_us, recorder_.frames[i - 1].timestamp_us);
        EXPECT_EQ(frame.frame_id, recorder_.frames[i - 1].frame_id + 1);
      }
    }
    EXPECT_TRUE(recorder_.frames.front().irap);
  });

  ASSERT_TRUE(recorder_.WaitFor(10s, [&] { return recorder_.control_open; }));
  EXPECT_TRUE(session_->SendControl("{\"type\":\"ping\"}"));
  EXPECT_TRUE(recorder_.WaitFor(5s, [&] { return !recorder_.messages.empty(); }));

  SessionStats stats;
  const auto deadline = std::chrono::steady_clock::now() + 8s;
  while (std::chrono::steady_clock::now() < deadline) {
    stats = session_->GetStats();
    if (stats.frames_decoded.value_or(0) > 0 && !stats.decoder_implementation.empty()) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(stats.transport_connected);
  EXPECT_TRUE(stats.control_open);
  EXPECT_TRUE(stats.first_frame_delivered);
  EXPECT_GE(stats.control_messages_received, 1u);
  EXPECT_GT(stats.frames_decoded.value_or(0), 0u);
  EXPECT_GT(stats.packets_received.value_or(0), 0u);
  EXPECT_GE(stats.key_frames_decoded.value_or(0), 1u);
  EXPECT_EQ(stats.decoder_implementation, internal::kSystemH265DecoderName);
  ASSERT_TRUE(stats.frame_geometry.has_value());
  EXPECT_EQ(*stats.frame_geometry, (VideoFrameGeometry{720, 1280, 0}));
  // Without loss the session never asks for a key frame of its own.
  EXPECT_EQ(stats.keyframe_requests, 0u);
  recorder_.Read([&] {
    for (const std::string& line : recorder_.log) EXPECT_EQ(line.find("keyframe_request"), std::string::npos) << line;
  });

  // Nothing inside WebRTC asked for the pixels: no frame was converted or copied.
  EXPECT_EQ(internal::BytesCopiedToI420(), 0u);

  const RuntimeDiagnostics diagnostics = runtime_->GetDiagnostics();
  EXPECT_EQ(diagnostics.platform_h265_backend, "ffmpeg_software");
  EXPECT_EQ(diagnostics.decoder_create_count, 1);
  EXPECT_GE(diagnostics.decoder_key_frames, 1);
  EXPECT_FALSE(diagnostics.probe_report.vaapi_available);
  EXPECT_TRUE(std::filesystem::exists(root_ / "logs" / "dxdiag.txt") ||
              diagnostics.probe_report.dxdiag_status == "existing");

  session_->Close();
  const std::vector<std::string> expected = {
      "session_close_begin",
      "session_close_stats_state_cleared",
      "session_close_detach_remote_video_track_skip_remove_sink",
      "session_close_detach_remote_video_track_elapsed_ms=",
      "session_close_signaling_blocking_call_begin",
      "session_close_control_channel_unregister_begin",
      "session_close_control_channel_unregister_elapsed_ms=",
      "session_close_control_channel_close_begin",
      "session_close_control_channel_close_elapsed_ms=",
      "session_close_transceiver_stop_begin",
      "session_close_transceiver_stop_count=1",
      "session_close_transceiver_stop_elapsed_ms=",
      "session_close_peer_connection_close_begin",
      "session_close_peer_connection_close_elapsed_ms=",
      "session_close_signaling_blocking_call_elapsed_ms=",
      "session_close_end"};
  const auto log = recorder_.Read([&] { return recorder_.log; });
  ASSERT_EQ(log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log[i].rfind(expected[i], 0), 0u) << log[i];
  EXPECT_FALSE(session_->SendControl("{\"type\":\"ping\"}"));
  const SessionStats closed = session_->GetStats();
  EXPECT_FALSE(closed.first_frame_delivered);
  EXPECT_FALSE(closed.frames_decoded.has_value());
  session_->Close();
  EXPECT_EQ(recorder_.Read([&] { return recorder_.log.size(); }), expected.size() + 3);
}

// Every picture the decoder takes arrives, in display order, with its own
// picture order count: nothing lost to reordering, no leading picture of a
// CRA taken for a lost reference. On a loaded machine WebRTC may leave out
// the pictures that come late right before a key frame (a CRA included) and
// skip ahead to it: a gap in the counts is followed by a key frame within
// the pictures decoded before it and its leading pictures.
TEST_F(TwoPartyTest, OpenGopsWithBFramesArriveWholeWithTheirOwnFacts) {
  constexpr size_t kBFrames = 2;
  UsePeerProcess("360x640", {"--open-gop", "--bframes=" + std::to_string(kBFrames)});
  StartSession();
  // Past at least one CRA of the periodic key frames (every 60 pictures).
  ASSERT_TRUE(recorder_.WaitFor(40s, [&] { return recorder_.frames.size() >= 150; }))
      << "frames=" << recorder_.Read([&] { return recorder_.frames.size(); });
  const auto frames = recorder_.Read([&] { return recorder_.frames; });
  const auto key_frame_within = [&](size_t first, size_t count) {
    for (size_t j = first; j < first + count; ++j) {
      if (j == frames.size() || frames[j].irap) return true;  // past the end: cannot tell
    }
    return false;
  };
  int b_pictures = 0;
  int cras = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].frame_id, frames[i - 1].frame_id + 1);
    EXPECT_GT(static_cast<int32_t>(frames[i].rtp_timestamp - frames[i - 1].rtp_timestamp), 0);
    if (!frames[i].idr) {
      const int32_t step = frames[i].poc - frames[i - 1].poc;
      EXPECT_GT(step, 0);
      if (step != 1) {
        EXPECT_TRUE(key_frame_within(i, 2 * (kBFrames + 1)))
            << "pictures left out before picture " << frames[i].poc;
      }
    }
    b_pictures += frames[i].slice_type == 0 ? 1 : 0;
    cras += frames[i].irap && !frames[i].idr ? 1 : 0;
  }
  EXPECT_GT(b_pictures, 50);
  EXPECT_GE(cras, 1);
  const RuntimeDiagnostics diagnostics = runtime_->GetDiagnostics();
  EXPECT_EQ(diagnostics.decoder_reference_misses, 0);
}

// Packets that never reach the retransmission store are lost for good: the
// receiver asks the sender for a key frame and the picture comes back.
TEST_F(TwoPartyTest, LostPacketsEndInAKeyFrameRequestAndThePictureRecovers) {
  UsePeerProcess("360x640", {"--drop=150:30", "--key-int=100000"});
  StartSession();
  ASSERT_TRUE(recorder_.WaitFor(20s, [&] { return recorder_.frames.size() >= 5; }));
  nlohmann::json stats;
  // The requests counted before the first drop: the receiver asks as soon as
  // a picture is lost for good, which can be before all 30 drops are done.
  std::optional<int> requests_before;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    std::this_thread::sleep_for(20ms);
    stats = signaling_.AskStats(*process_);
    if (!stats.is_null() && stats.value("dropped_packets", 0) == 0) requests_before = stats.value("key_frame_requests", 0);
  } while ((stats.is_null() || stats.value("dropped_packets", 0) < 30) && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(stats.value("dropped_packets", 0), 30) << stats.dump();
  ASSERT_TRUE(requests_before.has_value()) << "the drops began before the first look";
  const size_t frames_at_loss = recorder_.Read([&] { return recorder_.frames.size(); });
  // The picture moves again, on a key frame the receiver asked for.
  EXPECT_TRUE(recorder_.WaitFor(25s, [&] {
    return recorder_.frames.size() > frames_at_loss + 30 && recorder_.frames.back().frame_id > 0 &&
           std::any_of(recorder_.frames.begin() + static_cast<std::ptrdiff_t>(frames_at_loss), recorder_.frames.end(),
                       [](const DecodedVideoFrame& frame) { return frame.idr; });
  })) << "frames at loss " << frames_at_loss << ", now " << recorder_.Read([&] { return recorder_.frames.size(); });
  stats = signaling_.AskStats(*process_);
  EXPECT_GT(stats.value("key_frame_requests", 0), *requests_before) << stats.dump();
}

// The session's key frame requests, in the order they were made.
std::vector<std::string> KeyFrameRequests(SessionRecorder& recorder) {
  return recorder.Read([&] {
    std::vector<std::string> requests;
    for (const std::string& line : recorder.log) {
      if (line.rfind("keyframe_request ", 0) == 0) requests.push_back(line);
    }
    return requests;
  });
}

// One lost packet that no retransmission can repair: the session asks for a
// key frame long before the engine's own time-out of 3 s without a decodable
// picture would, asks once for the whole loss, and the picture comes back.
// A peer slow to answer (a busy machine) may be asked again, but only as the
// policy allows: once per request interval, and only while no key frame came.
TEST_F(TwoPartyTest, AnUnrepairableLossAsksForOneKeyFrameAtOnce) {
  using Clock = std::chrono::steady_clock;
  UsePeerProcess("360x640", {"--drop=150:2", "--key-int=100000"});
  const Clock::time_point session_start = Clock::now();
  StartSession();
  ASSERT_TRUE(recorder_.WaitFor(20s, [&] { return recorder_.frames.size() >= 5; }));
  nlohmann::json stats;
  // The loss comes after the last ask that found fewer than two drops; the
  // pictures before it are no answer to a request.
  Clock::time_point before_loss = session_start;
  size_t frames_before_loss = 0;
  const auto deadline = Clock::now() + 20s;
  do {
    std::this_thread::sleep_for(20ms);
    const Clock::time_point asked = Clock::now();
    const size_t frames = recorder_.Read([&] { return recorder_.frames.size(); });
    stats = signaling_.AskStats(*process_);
    if (!stats.is_null() && stats.value("dropped_packets", 0) < 2) {
      before_loss = asked;
      frames_before_loss = frames;
    }
  } while ((stats.is_null() || stats.value("dropped_packets", 0) < 2) && Clock::now() < deadline);
  ASSERT_EQ(stats.value("dropped_packets", 0), 2) << stats.dump();
  const auto lost_at = Clock::now();
  // Generous for a loaded machine, yet well inside the engine's 3 s.
  ASSERT_TRUE(recorder_.WaitFor(2s, [&] {
    return std::any_of(recorder_.log.begin(), recorder_.log.end(), [](const std::string& line) {
      return line.rfind("keyframe_request reason=picture_lost frames_waiting=", 0) == 0;
    });
  })) << "no request " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost_at).count()
      << " ms after the loss";
  ASSERT_GT(frames_before_loss, 0u) << "the drops came before the first look";
  size_t key_frame = 0;
  ASSERT_TRUE(recorder_.WaitFor(5s, [&] {
    for (key_frame = frames_before_loss; key_frame < recorder_.frames.size(); ++key_frame) {
      if (recorder_.frames[key_frame].idr) return true;
    }
    return false;
  }));
  const Clock::time_point key_frame_seen = Clock::now();
  // The picture runs again; a second look a while later finds no other request.
  ASSERT_TRUE(recorder_.WaitFor(5s, [&] { return recorder_.frames.size() > key_frame + 30; }));
  const std::vector<std::string> requests = KeyFrameRequests(recorder_);
  std::string listed;
  for (const std::string& line : requests) listed += line + "\n";
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().rfind("keyframe_request reason=picture_lost ", 0), 0u) << listed;
  // Every later request is the policy's own: its interval passed without a
  // key frame (a lost key frame or a second loss would be another reason).
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].rfind("keyframe_request reason=no_key_frame ", 0), 0u) << listed;
  }
  // Requests come at most once per interval, all of them between the loss
  // and the key frame that ended it.
  const auto stall_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(key_frame_seen - before_loss).count();
  EXPECT_LE(static_cast<std::int64_t>(requests.size()),
            1 + stall_ms / internal::LostPicturePolicy::kMinRequestIntervalMs)
      << listed << "over " << stall_ms << " ms";
  EXPECT_EQ(session_->GetStats().keyframe_requests, requests.size());
  stats = signaling_.AskStats(*process_);
  EXPECT_GE(stats.value("key_frame_requests", 0), 1) << stats.dump();
}

// Counted over a real interval: however often the application asks, the
// engine is asked for fresh statistics at most once a second.
TEST_F(TwoPartyTest, StatisticsAreFetchedFromTheEngineAtMostOnceASecond) {
  UsePeerProcess("360x640");
  StartSession();
  ASSERT_TRUE(recorder_.WaitFor(20s, [&] { return recorder_.frames.size() >= 5; }));
  std::this_thread::sleep_for(1100ms);  // past the gate of anything asked so far
  std::vector<uint32_t> distinct;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 3500ms) {
    const uint32_t decoded = session_->GetStats().frames_decoded.value_or(0);
    if (distinct.empty() || distinct.back() != decoded) distinct.push_back(decoded);
    std::this_thread::sleep_for(10ms);
  }
  // Asked at 0, 1, 2 and 3 s: at most five values, the first included; a
  // report every pass would give hundreds.
  EXPECT_GE(distinct.size(), 3u);
  EXPECT_LE(distinct.size(), 5u);
}

// A sink that takes its time, so that replacing it races with a delivery.
class SlowSink : public VideoSink {
 public:
  void OnFirstFrame() override {}
  void OnFrameGeometryChanged(const VideoFrameGeometry&) override {}
  void OnDecodedFrame(const DecodedVideoFrame&) override {
    in_call = true;
    calls.fetch_add(1);
    std::this_thread::sleep_for(20ms);
    in_call = false;
  }
  std::atomic<bool> in_call{false};
  std::atomic<int> calls{0};
};

TEST_F(TwoPartyTest, ReplacedOrRemovedSinkIsNeverCalledAfterSetVideoSinkReturns) {
  UsePeerProcess("360x640");
  StartSession();
  ASSERT_TRUE(recorder_.WaitFor(20s, [&] { return recorder_.frames.size() >= 3; }));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    SlowSink slow;
    session_->SetVideoSink(&slow);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (slow.calls.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GE(slow.calls.load(), 3);
    session_->SetVideoSink(round % 2 == 1 ? nullptr : &recorder_);
    EXPECT_FALSE(slow.in_call.load());
    const int calls = slow.calls.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(slow.calls.load(), calls);
  }
  // Frames kept flowing to the sink set last; the geometry is kept either way.
  const size_t seen = recorder_.Read([&] { return recorder_.frames.size(); });
  EXPECT_TRUE(recorder_.WaitFor(5s, [&] { return recorder_.frames.size() > seen; }));
  EXPECT_EQ(recorder_.Read([&] { return recorder_.first_frames; }), 1);
  EXPECT_TRUE(session_->GetStats().frame_geometry.has_value());
}

TEST_F(TwoPartyTest, HostileCandidatesAndControlTextsNeverEndTheProcess) {
  UsePeerProcess("360x640");
  StartSession();
  ASSERT_TRUE(recorder_.WaitFor(20s, [&] { return recorder_.frames.size() >= 3 && recorder_.control_open; }));
  const std::string huge(100000, 'x');
  const IceCandidate candidates[] = {
      {"0", 0, ""},
      {"0", 0, "candidate:garbage"},
      {"", -1, "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host"},
      {"", 99, "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host"},
      {"nope", 0, "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host"},
      {"0", 0, "candidate:1 1 udp 2122260223 127.0.0.1 70000 typ host"},
      {"0", 0, "candidate:1 0 udp 2122260223 127.0.0.1 9 typ host"},
      {"0", 0, "candidate:1 1 tcp 2122260223 127.0.0.1 9 typ host"},
      {"0", 0, "candidate:1 1 udp 2122260223 127.0.0.1 9 typ relay"},
      {"0", 0, "candidate:1 1 udp 1 ::ffff:zz 1 typ host"},
      {"0", 0, "candidate:" + huge},
      {"0", 2147483647, "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host"},
  };
  for (const IceCandidate& candidate : candidates) session_->AddRemoteIceCandidate(candidate);
  for (const char* text : {"{", "null", "\xff\xfe\xfd", "{\"type\":\"pong\",\"x\":[[[[[[[[[[]]]]]]]]]]}"}) {
    process_->Send(std::string("control:") + text);
  }
  process_->Send("control:" + std::string(60000, 'y'));
  EXPECT_TRUE(recorder_.WaitFor(5s, [&] { return recorder_.messages.size() >= 5; })) << [&] {
    std::string sizes;
    for (const auto& m : recorder_.Read([&] { return recorder_.messages; })) sizes += std::to_string(m.size()) + " ";
    return sizes;
  }();
  EXPECT_FALSE(recorder_.Read([&] { return recorder_.errors.empty(); }));
  // The connection is still alive and decoding.
  const size_t frames = recorder_.Read([&] { return recorder_.frames.size(); });
  EXPECT_TRUE(recorder_.WaitFor(5s, [&] { return recorder_.frames.size() >= frames + 10; }));
  // Signaling texts of the wrong shape are refused without touching a session.
  EXPECT_FALSE(ParseCandidateMessage(nlohmann::json::parse("{\"candidate\":\"x\"}")).has_value());
  EXPECT_FALSE(ParseAnswerMessage(nlohmann::json::parse("[1,2]")).has_value());
}

TEST(TwoPartyThreads, CloseLeavesNoThreadBehind) {
  const auto root = TestRoot();
  Signaling signaling;
  PeerProcess process([&](const std::string& line) { signaling.FromPeer(line); }, "360x640");
  ASSERT_TRUE(process.Running());
  const int baseline = ThreadCount();
  {
    auto runtime = CreateRuntime(LoopbackConfig());
    SessionRecorder recorder;
    recorder.on_candidate = [&](const IceCandidate& candidate) { process.Send(BuildCandidateMessage(candidate).dump()); };
    auto session = runtime->CreateSession(WatchAndControl(), &recorder);
    session->SetVideoSink(&recorder);
    signaling.Attach(session.get());
    session->Start();
    ASSERT_TRUE(recorder.WaitFor(5s, [&] { return recorder.offer.has_value(); }));
    process.Send(BuildOfferMessage(*recorder.offer).dump());
    ASSERT_TRUE(recorder.WaitFor(20s, [&] { return recorder.frames.size() >= 5; }));
    EXPECT_GT(ThreadCount(), baseline + 3);
    signaling.Attach(nullptr);
    session->Close();
    session.reset();
    runtime.reset();
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (ThreadCount() > baseline && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ThreadCount(), baseline);
  std::filesystem::remove_all(root);
}

// Destroys its session from inside the session's own callback, which runs on
// the runtime's signaling thread.
class SelfDestroyingObserver : public SessionRecorder {
 public:
  void OnLocalDescription(const SessionDescription&) override {
    session.reset();
    destroyed = true;
  }
  std::unique_ptr<Session> session;
  std::atomic<bool> destroyed{false};
};

TEST(TwoPartyThreads, LastRuntimeReferenceDroppedOnAnEngineThreadDoesNotHang) {
  const auto root = TestRoot();
  const int baseline = ThreadCount();
  SelfDestroyingObserver observer;
  {
    auto runtime = CreateRuntime(LoopbackConfig());
    observer.session = runtime->CreateSession(WatchAndControl(), &observer);
    Session* session = observer.session.get();
    runtime.reset();  // the session now holds the engine's last reference
    session->Start();
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((!observer.destroyed || ThreadCount() > baseline) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(observer.destroyed.load());
  EXPECT_EQ(ThreadCount(), baseline);
  // The teardown ran on a thread that is joined, not left to outlive main.
  internal::WaitForRuntimeTeardowns();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vykrtc::testing
