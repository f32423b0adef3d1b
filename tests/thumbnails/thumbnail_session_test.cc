// The thumbnail session against the local service's edge in this process,
// with a media runtime that needs no WebRTC.
#include "app/thumbnails/thumbnail_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "app/thumbnails/thumbnail_run_support.h"
#include "tests/thumbnails/fake_media.h"
#include "tests/thumbnails/session_test_support.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeMediaScript;
using testing::FakeRuntime;
using testing::SessionRecorder;
using testing::ThumbnailEdgeFixture;
using testing::WaitUntil;

// Parses without exceptions, so text that is no JSON comes back as a discarded value, fails
// is_object() and yields an empty string. A "type" that is present has to be a string, since
// value() throws on a mismatch.
std::string TypeOf(const std::string& text) {
  const auto message = nlohmann::json::parse(text, nullptr, false);
  return message.is_object() ? message.value("type", std::string()) : std::string();
}

// Answers every offer with an answer and one remote candidate.
void AnswerOffers(const std::string& text, const local_service::EdgeSessionInfo&,
                  const local_service::EdgeSendText& send) {
  // The client also sends its debug text and its candidates over this socket; without the filter
  // each of them would draw another answer, and the tests expect exactly one to be applied.
  if (TypeOf(text) != "offer") return;
  send(R"({"type":"answer","answer":{"type":"answer","sdp":"v=0 answer"}})");
  // Sent after the answer on purpose: tests wait for the log line of the first remote candidate
  // and may then take the answer as handled too.
  send(R"({"type":"candidate","candidate":{"candidate":"candidate:9 1 udp 1 127.0.0.1 5 typ host","sdpMid":"0","sdpMLineIndex":0}})");
}

// Start accepts this configuration as it stands. The device id 42 reappears in the expected log
// lines, and the token is searched for in the log by the flow test. A null runtime is allowed and
// makes the run create its own.
ShellThumbnailSessionConfig ConfigFor(const ThumbnailEdgeFixture& edge, std::shared_ptr<vykrtc::Runtime> runtime) {
  ShellThumbnailSessionConfig config;
  config.api_base_url = edge.BaseUrl();
  config.user_token = "tok-1";
  config.device_id = 42;
  config.shared_runtime = std::move(runtime);
  return config;
}

// Each row spoils one field and keeps the other two valid, so a refusal can be pinned to that
// field. Zero and a negative number both count as no device.
TEST(ThumbnailSessionTest, ConfigWithoutUrlTokenOrDeviceIsRefused) {
  const struct {
    const char* url;
    const char* token;
    std::int64_t device;
  } cases[] = {{"", "t", 1}, {"http://x", "", 1}, {"http://x", "t", 0}, {"http://x", "t", -4}};
  for (const auto& c : cases) {
    SessionRecorder recorder;
    ShellThumbnailSession session;
    ShellThumbnailSessionConfig config;
    config.api_base_url = c.url;
    config.user_token = c.token;
    config.device_id = c.device;
    // Refusal is immediate, through the return value alone: no run begins and not even a log line
    // comes out.
    EXPECT_FALSE(session.Start(config, recorder.Callbacks()));
    EXPECT_FALSE(session.IsRunning());
    EXPECT_TRUE(recorder.Lines().empty());
  }
  // Never started: a stop has nothing to say.
  SessionRecorder recorder;
  ShellThumbnailSession session;
  session.Stop();
  session.RequestStopAsync(true);
  // Neither form of stop may leave a close to wait for when there was no run.
  EXPECT_FALSE(session.TakeCloseFuture().valid());
}

// Follows one run from booking to teardown. Six client frames are expected: the debug text, the
// offer, then two candidates made at the start and two late ones, 1 + 1 + 2 + 2.
TEST(ThumbnailSessionTest, OfferCandidatesAndAnswerFlowEachCandidateOnceInOrder) {
  ThumbnailEdgeFixture edge(AnswerOffers);
  FakeMediaScript script;
  script.candidates_on_start = 2;
  script.late_candidates = 2;
  auto runtime = std::make_shared<FakeRuntime>(script);
  SessionRecorder recorder;
  ShellThumbnailSession session;
  ShellThumbnailSessionConfig config = ConfigFor(edge, runtime);
  config.transport_mode = "";  // booked as "direct"
  ASSERT_TRUE(session.Start(std::move(config), recorder.Callbacks()));
  // The candidate is the edge's last message, so this one wait covers the booking, the connect,
  // the offer and the answer.
  ASSERT_TRUE(recorder.WaitForLine(L"[thumb] remote_candidate_first device_id=42", 10s));

  const auto frames = edge.edge().WaitForClientFrames(6, 10s);
  // Has to be an ASSERT, because the checks below index frames 0 to 5.
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0].payload, kThumbnailClientDebugText);
  // Pins the length separately: the comparison above uses the constant itself and would follow any
  // edit of its text.
  EXPECT_EQ(frames[0].payload.size(), 95u);
  EXPECT_EQ(TypeOf(frames[1].payload), "offer");
  // Candidate i sits in frame 2 + i, numbered on across both batches, so a duplicate, a gap or a
  // swap breaks the match. The blank after the number keeps "candidate:1" from also matching
  // "candidate:10".
  for (int i = 0; i < 4; ++i) {
    const auto message = nlohmann::json::parse(frames[2 + i].payload);
    EXPECT_EQ(message["type"], "candidate");
    EXPECT_EQ(message["candidate"]["candidate"].get<std::string>().rfind("candidate:" + std::to_string(i) + " ", 0),
              0u);
  }
  EXPECT_EQ(recorder.OfferReadyCalls(), std::vector<bool>{true});
  EXPECT_TRUE(recorder.HasLine(L"[thumb] bootstrap_begin device_id=42 transport=direct"));
  EXPECT_TRUE(recorder.HasLine(L"[thumb] runtime_shared_reuse device_id=42"));
  EXPECT_TRUE(recorder.HasLine(L"[thumb] offer_wait_end device_id=42 has_offer=1 offer_has_h265=1 stop_requested=0"));
  // The expected text stops at the equals sign, as the value depends on the machine; the same goes
  // for the next line.
  EXPECT_TRUE(recorder.HasLine(L"[thumb] platform dxdiag_status="));
  EXPECT_TRUE(recorder.HasLine(L"[thumb] platform_hevc ffmpeg_software_available="));
  EXPECT_EQ(recorder.CountLines(L"[thumb] answer_applied device_id=42"), 1u);
  const auto request = edge.service().requests().ForPath("/sessions/h265");
  ASSERT_EQ(request.size(), 1u);
  const auto body = nlohmann::json::parse(request[0].body);
  EXPECT_EQ(body["ttl_seconds"], 900);
  EXPECT_EQ(body["watch"], true);
  EXPECT_EQ(body["control"], false);
  EXPECT_EQ(body["transport_mode"], "direct");
  // ConfigFor sets no client id, and the booking must then leave the key out altogether.
  EXPECT_FALSE(body.contains("client_id"));
  // The WebSocket URL carries the panel flag.
  const auto upgrades = edge.edge().UpgradeRequests();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_NE(upgrades[0].find("panel_sub=1"), std::string::npos);

  session.Stop();
  EXPECT_FALSE(session.IsRunning());
  {
    // The record is shared with the fake media session, so it is read under its mutex. The counts
    // are checked right after Stop, without polling: with a quick close, the media session must be
    // closed and destroyed by the time Stop returns.
    std::lock_guard lock(runtime->record()->mutex);
    EXPECT_EQ(runtime->record()->remote_descriptions, std::vector<std::string>{"v=0 answer"});
    EXPECT_EQ(runtime->record()->sessions_closed, 1);
    EXPECT_EQ(runtime->record()->sessions_destroyed, 1);
  }
  for (const auto& line : recorder.Lines()) EXPECT_EQ(line.find(L"tok-1"), std::wstring::npos) << line;
  ASSERT_EQ(recorder.RunEnds().size(), 1u);
  EXPECT_TRUE(recorder.RunEnds()[0].has_offer);
  EXPECT_TRUE(recorder.RunEnds()[0].stop_requested);
  // Only the caller's reference to the shared runtime is left.
  EXPECT_EQ(runtime.use_count(), 1);
}

// The offer callback gives the card's place in the start budget to the
// next card's start: by then the edge must be able to tell that this start
// is over, by its offer or, when no offer came, by its closed socket.
TEST(ThumbnailSessionTest, WhenTheStartsPlaceIsGivenBackTheEdgeHasItsOfferOrItsClose) {
  // The first pass has an offer to look for; in the second the media never makes one, so the run
  // has to give up waiting and close its socket.
  for (const bool offer : {true, false}) {
    ThumbnailEdgeFixture edge(AnswerOffers);
    FakeMediaScript script;
    script.offer_on_start = offer;
    auto runtime = std::make_shared<FakeRuntime>(script);
    SessionRecorder recorder;
    ShellThumbnailSessionCallbacks callbacks = recorder.Callbacks();
    // Starts at -1 for a callback that never ran; the callback sets 1 if the edge knew in time and
    // 0 if it did not.
    std::atomic<int> edge_knew{-1};
    // The init capture copies the recorder's callback before the assignment replaces it, so the
    // wrapper can still pass the call on.
    callbacks.on_offer_ready = [&, record = callbacks.on_offer_ready](bool has_offer) {
      const auto knows = [&] {
        if (!has_offer) return edge.edge().OpenSessionCount() == 0;
        // The offer is the second frame, after the debug text. A zero timeout makes this a mere
        // look, and WaitUntil does the repeating.
        const auto frames = edge.edge().WaitForClientFrames(2, 0ms);
        return std::any_of(frames.begin(), frames.end(),
                           [](const auto& frame) { return TypeOf(frame.payload) == "offer"; });
      };
      // Whatever the run does after the callback comes too late: the next
      // start may already be under way.
      edge_knew = WaitUntil(knows, 5s) ? 1 : 0;
      // Comes after edge_knew is stored: the test wakes on the recorded call and reads edge_knew
      // at once.
      record(has_offer);
    };
    // Declared after everything the callback captures by reference, so it is destroyed, and its
    // run stopped, before those locals go.
    ShellThumbnailSession session;
    ASSERT_TRUE(session.Start(ConfigFor(edge, runtime), callbacks));
    // The limit covers the run's own wait for an offer plus up to 5 s that the callback may spend
    // polling.
    ASSERT_TRUE(WaitUntil([&] { return !recorder.OfferReadyCalls().empty(); }, 20s));
    EXPECT_EQ(recorder.OfferReadyCalls(), std::vector<bool>{offer});
    EXPECT_EQ(edge_knew.load(), 1) << (offer ? "the offer" : "the close");
    if (!offer) {
      EXPECT_TRUE(recorder.WaitForLine(L"[thumb] local_offer_timeout device_id=42", 5s));
    }
    session.Stop();
  }
}

// All the junk goes out ahead of a proper answer on the same socket, so getting to the remote
// candidate shows that the receive loop outlived each message.
TEST(ThumbnailSessionTest, MalformedMessagesAreIgnoredAndEdgeErrorsOnlyLogged) {
  ThumbnailEdgeFixture edge([](const std::string& text, const local_service::EdgeSessionInfo&,
                               const local_service::EdgeSendText& send) {
    if (TypeOf(text) != "offer") return;
    for (const char* junk : {"not json", "[1,2]", R"({"type":5})", R"({"type":"answer"})",
                             R"({"type":"answer","answer":{"type":"answer","sdp":""}})",
                             R"({"type":"answer","answer":{"type":"answer","sdp":7}})",
                             R"({"type":"candidate","candidate":{"candidate":""}})",
                             R"({"type":"candidate","candidate":"x"})", R"({"type":"error","error":"boom"})",
                             R"({"type":"error"})", R"({"type":"mystery"})"}) {
      send(junk);
    }
    // The session info is left empty because AnswerOffers never reads it.
    AnswerOffers(text, {}, send);
  });
  auto runtime = std::make_shared<FakeRuntime>();
  SessionRecorder recorder;
  ShellThumbnailSession session;
  ASSERT_TRUE(session.Start(ConfigFor(edge, runtime), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForLine(L"[thumb] remote_candidate_first device_id=42", 10s));
  EXPECT_TRUE(session.IsRunning());
  EXPECT_TRUE(recorder.HasLine(L"[thumb] edge_error device_id=42 detail=boom"));
  // Two of the junk messages are errors, one with the text "boom" and one with no text; both are
  // logged, and neither ends the run.
  EXPECT_EQ(recorder.CountLines(L"[thumb] edge_error device_id=42"), 2u);
  EXPECT_EQ(recorder.CountLines(L"[thumb] answer_applied"), 1u);
  EXPECT_FALSE(recorder.HasLine(L"[thumb] session_failed"));
  session.Stop();
  // Declared last, so the lock is released before the session's destructor runs. One description
  // and one candidate mean that the empty and non-string ones never got as far as the media.
  std::lock_guard lock(runtime->record()->mutex);
  EXPECT_EQ(runtime->record()->remote_descriptions.size(), 1u);
  EXPECT_EQ(runtime->record()->remote_candidates.size(), 1u);
}

// Holds the run, once its offer is out, until the threads its connect
// started have ended: the connect's helper, and the connection's reader,
// which ends when it takes the edge's close. The candidates go out right
// after, so a send is the first to meet the closed connection.
void HoldOfferUntilTheConnectionTookTheClose(ShellThumbnailSessionCallbacks& callbacks,
                                             std::shared_ptr<std::atomic<bool>> held) {
  // Both sets are shared pointers because the two callbacks use them together after this function
  // has returned.
  auto before = std::make_shared<std::set<int>>();
  auto started = std::make_shared<std::set<int>>();
  // Finds the connection's threads by difference: with ids {1, 2} when the connect begins and {1,
  // 2, 5, 6} when it succeeds, started becomes {5, 6}.
  callbacks.on_log = [record = callbacks.on_log, before, started](std::wstring line) {
    if (line.starts_with(L"[thumb] signaling_connect_begin ")) *before = testing::ThreadIds();
    if (line.starts_with(L"[thumb] signaling_connect_ok ")) {
      for (const int id : testing::ThreadIds()) {
        if (!before->contains(id)) started->insert(id);
      }
    }
    record(std::move(line));
  };
  callbacks.on_offer_ready = [record = callbacks.on_offer_ready, started, held](bool has_offer) {
    // Stores false if the threads are still there after 10 s, which lets the test tell a failed
    // setup from a failed check.
    held->store(WaitUntil(
        [&] {
          const std::set<int> now = testing::ThreadIds();
          return std::none_of(started->begin(), started->end(), [&](int id) { return now.contains(id); });
        },
        10s));
    // Passed on even after a timeout, so the run carries on and the test can report the reason.
    record(has_offer);
  };
}

// The edge hangs up on the offer. Whether the next receive or a candidate
// send is the first to find the connection closed, the run ends the same way:
// its receive loop ends for the edge's close, and its close is handed over.
TEST(ThumbnailSessionTest, EdgeClosingTheSocketEndsTheRunWithoutAStop) {
  // The first pass leaves the timing alone; the second holds the run back so that a candidate send
  // is certain to meet the closed connection.
  for (const bool send_meets_the_close : {false, true}) {
    SCOPED_TRACE(send_meets_the_close ? "a candidate send meets the close" : "the receive meets the close");
    ThumbnailEdgeFixture edge([](const std::string& text, const local_service::EdgeSessionInfo& info,
                                 const local_service::EdgeSendText&) {
      if (TypeOf(text) == "offer" && info.close) info.close();
    });
    auto runtime = std::make_shared<FakeRuntime>();
    SessionRecorder recorder;
    ShellThumbnailSessionCallbacks callbacks = recorder.Callbacks();
    auto held = std::make_shared<std::atomic<bool>>(false);
    if (send_meets_the_close) HoldOfferUntilTheConnectionTookTheClose(callbacks, held);
    ShellThumbnailSession session;
    ASSERT_TRUE(session.Start(ConfigFor(edge, runtime), callbacks));
    // No stop is asked for anywhere in this test, so only the edge's close can bring the run to
    // its end.
    ASSERT_TRUE(recorder.WaitForRunEnd(20s));
    if (send_meets_the_close) {
      ASSERT_TRUE(held->load()) << "the connection never took the edge's close";
      EXPECT_TRUE(recorder.HasLine(L"[thumb] candidate_send_failed device_id=42 "));
    }
    EXPECT_FALSE(session.IsRunning());
    ASSERT_EQ(recorder.RunEnds().size(), 1u);
    EXPECT_TRUE(recorder.RunEnds()[0].has_offer);
    EXPECT_FALSE(recorder.RunEnds()[0].saw_first_frame);
    EXPECT_FALSE(recorder.RunEnds()[0].stop_requested);
    EXPECT_TRUE(recorder.HasLine(L"[thumb] receive_loop_end device_id=42 reason=edge_closed "));
    EXPECT_TRUE(recorder.HasLine(L"[thumb] cleanup_begin device_id=42 stop_requested=0"));
    EXPECT_TRUE(recorder.HasLine(L"[thumb] run_end device_id=42 stop_requested=0"));
    // The fake closes quickly here, so no future is left over.
    EXPECT_FALSE(session.TakeCloseFuture().valid());
  }
}

// Each row arranges the edge or the media so that the run lingers in one phase, waits for that
// phase's log line and then stops. The bounds are on the time Stop takes and on the threads left
// afterwards.
TEST(ThumbnailSessionTest, StopInEachPhaseIsPromptAndLeavesNoThread) {
  struct Phase {
    const char* name;
    const wchar_t* reached;  // the line that shows the run is in the phase
    std::function<void(ThumbnailEdgeFixture&)> arrange;
    FakeMediaScript media;
    // False for the two phases before the connection is up: a stop there ends the run without this
    // line, though the run-end callback still comes.
    bool run_end_line;
  };
  FakeMediaScript no_offer;
  no_offer.offer_on_start = false;
  const Phase phases[] = {
      {"booking", L"[thumb] bootstrap_begin",
       [](ThumbnailEdgeFixture& edge) {
         local_service::Fault slow;
         // Far beyond the 1500 ms allowed for Stop, so a stop that waited for the booking's reply
         // would fail.
         slow.delay_ms = 8000;
         edge.service().faults().Set("/sessions/h265", slow);
       },
       {}, false},
      {"connecting", L"[thumb] signaling_connect_begin",
       [](ThumbnailEdgeFixture& edge) { edge.edge().SetTestMode(local_service::EdgeTestMode::kNoUpgradeReply); },
       {}, false},
      {"offer wait", L"[thumb] offer_wait_begin", [](ThumbnailEdgeFixture&) {}, no_offer, true},
      {"receive loop", L"[thumb] receive_loop_begin", [](ThumbnailEdgeFixture&) {}, {}, true},
  };
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    ThumbnailEdgeFixture edge;
    phase.arrange(edge);
    auto runtime = std::make_shared<FakeRuntime>(phase.media);
    // Taken once the edge and the runtime exist, so their threads are part of the baseline and any
    // surplus comes from the session.
    const int baseline = testing::SettledThreadCount();
    SessionRecorder recorder;
    {
      // Lives in its own block so that its destructor has run before the threads are counted.
      ShellThumbnailSession session;
      ASSERT_TRUE(session.Start(ConfigFor(edge, runtime), recorder.Callbacks()));
      ASSERT_TRUE(recorder.WaitForLine(phase.reached, 10s));
      const auto start = std::chrono::steady_clock::now();
      session.Stop();
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
      EXPECT_FALSE(session.IsRunning());
      ASSERT_EQ(recorder.RunEnds().size(), 1u);
      EXPECT_TRUE(recorder.RunEnds()[0].stop_requested);
      EXPECT_EQ(recorder.HasLine(L"[thumb] run_end"), phase.run_end_line);
    }
    edge.service().faults().Shutdown();
    // The helper of an abandoned request ends with that request.
    EXPECT_TRUE(testing::WaitForThreadCountAtMost(baseline, 15s)) << testing::ThreadCount() << " > " << baseline;
  }
}

TEST(ThumbnailSessionTest, DeferredCloseParksUntilPermitted) {
  ThumbnailEdgeFixture edge(AnswerOffers);
  auto runtime = std::make_shared<FakeRuntime>();
  SessionRecorder recorder;
  ShellThumbnailSession session;
  ASSERT_TRUE(session.Start(ConfigFor(edge, runtime), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForLine(L"[thumb] receive_loop_begin", 10s));
  // Permission given before the run parks: it never waits.
  session.RequestStopAsync(true);
  // Passing true asks for a deferred close: the request skips closing the signaling, and the run
  // parks in its cleanup until PermitDeferredClose. The line is checked without a wait, so it must
  // be logged before the request returns.
  EXPECT_TRUE(recorder.HasLine(L"[thumb-stop] device_id=42 request_stop_signaling_close_skipped_deferred"));
  ASSERT_TRUE(recorder.WaitForLine(L"[thumb] cleanup_defer_session_close_wait_begin", 5s));
  EXPECT_TRUE(session.IsAwaitingDeferredClose());
  // A parked run still counts as running; it stops counting only after the permission has let it
  // finish.
  EXPECT_TRUE(session.IsRunning());
  // Gives a run that failed to park the time to log its close, which the next check would catch.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(recorder.HasLine(L"[thumb] cleanup_session_close_begin"));
  session.PermitDeferredClose();
  ASSERT_TRUE(recorder.WaitForRunEnd(5s));
  EXPECT_FALSE(session.IsRunning());
  EXPECT_FALSE(session.IsAwaitingDeferredClose());
  EXPECT_TRUE(recorder.HasLine(L"[thumb] cleanup_defer_session_close_wait_end"));
  // A quick close leaves nothing to wait for.
  EXPECT_FALSE(session.TakeCloseFuture().valid());
  session.Stop();
}

// The fake's close takes 900 ms against the 250 ms the run allows, so the run ends first and the
// rest of the close goes on elsewhere.
TEST(ThumbnailSessionTest, SlowCloseIsOffloadedAndHandedOverAsAFuture) {
  ThumbnailEdgeFixture edge(AnswerOffers);
  FakeMediaScript slow;
  slow.close_delay = 900ms;
  auto runtime = std::make_shared<FakeRuntime>(slow);
  SessionRecorder recorder;
  ShellThumbnailSession session;
  ASSERT_TRUE(session.Start(ConfigFor(edge, runtime), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForLine(L"[thumb] receive_loop_begin", 10s));
  session.RequestStopAsync(false);
  ASSERT_TRUE(recorder.WaitForRunEnd(5s));
  EXPECT_FALSE(session.IsRunning());
  EXPECT_TRUE(recorder.HasLine(L"[thumb] cleanup_close_offloaded device_id=42 timeout_ms=250"));
  std::shared_future<void> closed = session.TakeCloseFuture();
  ASSERT_TRUE(closed.valid());
  // The future is handed over once; a second call gets an invalid one.
  EXPECT_FALSE(session.TakeCloseFuture().valid());
  EXPECT_EQ(closed.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(recorder.HasLine(L"[thumb] cleanup_runtime_reset_begin device_id=42 shared=1"));
  EXPECT_TRUE(recorder.HasLine(L"[thumb-rtc] device_id=42 session_close_end"));
  // Checked as soon as the future is ready, so the offloaded close has to drop its reference to
  // the runtime before it completes the future.
  EXPECT_EQ(runtime.use_count(), 1);
  session.Stop();
}

TEST(ThumbnailSessionTest, MediaSessionRefusedKeepsTheSignalingUntilTheNextStop) {
  ThumbnailEdgeFixture edge(AnswerOffers);
  FakeMediaScript refuse;
  refuse.fail_create = true;
  auto runtime = std::make_shared<FakeRuntime>(refuse);
  SessionRecorder recorder;
  ShellThumbnailSession session;
  // Still true: the media session is created during the run, so its refusal shows up through the
  // log and the run-end callback.
  ASSERT_TRUE(session.Start(ConfigFor(edge, runtime), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForRunEnd(10s));
  EXPECT_TRUE(recorder.HasLine(L"[thumb] session_create_failed device_id=42"));
  // This way out skips the run_end line, unlike a refused booking, so a wait has to rely on the
  // callback.
  EXPECT_FALSE(recorder.HasLine(L"[thumb] run_end"));
  EXPECT_FALSE(recorder.RunEnds()[0].has_offer);
  // The edge registers the socket on its own thread, maybe after the run
  // ended; the signaling must still be open then.
  EXPECT_TRUE(testing::WaitUntil([&] { return edge.edge().OpenSessionCount() == 1; }, 10s));
  // The run is over by now, yet this stop has work to do: it closes the signaling, and the edge's
  // count falls from 1 to 0.
  session.Stop();
  EXPECT_TRUE(testing::WaitUntil([&] { return edge.edge().OpenSessionCount() == 0; }, 10s));
}

TEST(ThumbnailSessionTest, BookingRefusedEndsTheRunWithItsText) {
  ThumbnailEdgeFixture edge;
  auto runtime = std::make_shared<FakeRuntime>();
  SessionRecorder recorder;
  ShellThumbnailSession session;
  ShellThumbnailSessionConfig config = ConfigFor(edge, runtime);
  // Not empty, so Start accepts it; the refusal comes from the service as HTTP 401.
  config.user_token = "unknown";
  ASSERT_TRUE(session.Start(config, recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForRunEnd(10s));
  EXPECT_TRUE(recorder.HasLine(L"[thumb] session_failed device_id=42 error=Session bootstrap failed with HTTP 401"));
  EXPECT_TRUE(recorder.HasLine(L"[thumb] run_end device_id=42 stop_requested=0"));
  EXPECT_FALSE(recorder.RunEnds()[0].has_offer);
  EXPECT_FALSE(session.IsRunning());
}

// Stops at random moments while frames flow and the close is slow: no frame
// reaches the callbacks after the stop returned, and nothing is used after it
// was freed (run under ASan and TSan).
TEST(ThumbnailSessionTest, StopRacingFramesAndTheCloseHandOver) {
  ThumbnailEdgeFixture edge(AnswerOffers);
  // A fixed seed repeats the same delays on each execution, though the interleaving of threads
  // still varies.
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    FakeMediaScript media;
    media.frame_period = 2ms;
    media.late_candidate_delay = 0ms;
    // Either no delay or 400 ms, which is past the 250 ms limit for closing in place, so both the
    // quick close and the handed-over one get their turn.
    media.close_delay = std::chrono::milliseconds(random() % 2 == 0 ? 0 : 400);
    auto runtime = std::make_shared<FakeRuntime>(media);
    SessionRecorder recorder;
    std::shared_future<void> closed;
    {
      auto session = std::make_unique<ShellThumbnailSession>();
      ASSERT_TRUE(session->Start(ConfigFor(edge, runtime), recorder.Callbacks()));
      // Ensures that frames are already flowing when the stop arrives.
      ASSERT_TRUE(recorder.WaitForFrames(1, 10s));
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
      // Twelve rounds give each way of stopping four turns: the blocking stop, the plain request,
      // and the deferred request with a later permission.
      switch (round % 3) {
        case 0:
          session->Stop();
          break;
        case 1:
          session->RequestStopAsync(false);
          // Anything from 0 to 299 ms, on either side of the 250 ms limit, so the later Stop may
          // find the run still closing or already over.
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
          break;
        default:
          session->RequestStopAsync(true);
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
          session->PermitDeferredClose();
          break;
      }
      const int frames_at_stop = recorder.Frames();
      // About ten frame periods of 2 ms, enough for a stray frame to show up in the count.
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(recorder.Frames(), frames_at_stop);
      session->Stop();
      // Taken after Stop, when the run has settled whether there is a close to hand over, and
      // before the session that holds it is destroyed.
      closed = session->TakeCloseFuture();
      session.reset();  // the destructor stops once more
    }
    if (closed.valid()) {
      EXPECT_EQ(closed.wait_for(5s), std::future_status::ready);
    }
    // Polls for the last foreign reference to go, since a round without a valid future has nothing
    // else to wait on.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (runtime.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(runtime.use_count(), 1);
  }
}

TEST(ThumbnailSessionTest, WithoutASharedRuntimeTheRunMakesItsOwn) {
  ThumbnailEdgeFixture edge(AnswerOffers);
  SessionRecorder recorder;
  ShellThumbnailSession session;
  ShellThumbnailSessionConfig config = ConfigFor(edge, nullptr);
  ASSERT_TRUE(session.Start(config, recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForLine(L"[thumb] receive_loop_begin", 15s));
  EXPECT_TRUE(recorder.HasLine(L"[thumb] runtime_create_begin device_id=42"));
  EXPECT_TRUE(recorder.HasLine(L"[thumb] runtime backend="));
  session.Stop();
  const std::shared_future<void> closed = session.TakeCloseFuture();
  // Whether a future exists depends on how long the real runtime takes to close; both outcomes are
  // fine.
  if (closed.valid()) {
    EXPECT_EQ(closed.wait_for(10s), std::future_status::ready);
  }
  // Read after the wait, because an offloaded close may be what logs it. shared=0 marks a runtime
  // made by the run, where the slow-close test sees shared=1.
  EXPECT_TRUE(recorder.HasLine(L"[thumb] cleanup_runtime_reset_begin device_id=42 shared=0"));
}

}  // namespace
}  // namespace velmora::app
