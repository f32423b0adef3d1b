// A controller session against the local service and its edge, without a
// media peer: the phases, the texts the edge receives, edge errors, the
// lease, and every way a worker can be stopped or prepared for a switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/controller_session/controller_session.h"
#include "service/http_request.h"
#include "tests/controller_session/controller_edge_fixture.h"
#include "tests/controller_session/controller_test_support.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using testing::CallbackRecorder;
using testing::ControllerEdgeFixture;

// Compared byte for byte with the first frame. Its "type" comes before "debug_kind", so a sorted
// JSON dump would not produce this text.
constexpr const char* kClientDebug =
    R"({"type":"client_debug","debug_kind":"controller_app","debug_text":"native controller connected"})";

// Waits (bounded) until the process is back to `baseline` threads.
bool ThreadsBackTo(int baseline, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit correct even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (testing::ThreadCount() <= baseline) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last reading, so that a thread ending during the final sleep still counts.
  return testing::ThreadCount() <= baseline;
}

// The servers start their worker threads as they begin to listen: wake
// both, then wait until the count holds still.
int SettledThreadCount(ControllerEdgeFixture& fixture) {
  velmora::HttpRequest request;
  request.method = "GET";
  request.url = fixture.service().BaseUrl() + "/warm-up";
  // The reply does not matter and is dropped; the request is made only to wake the server.
  velmora::PerformHttpRequest(request);
  request.url = fixture.edge().BaseUrl() + "/ice";
  velmora::PerformHttpRequest(request);
  int count = testing::ThreadCount();
  // Needs three readings in a row that equal the one before, 100 ms apart; any change starts again
  // from zero. With 7 as the first count, the readings 7, 8, 8, 8, 8 settle at 8 on the fifth.
  for (int settled = 0; settled < 3;) {
    std::this_thread::sleep_for(100ms);
    const int now = testing::ThreadCount();
    settled = now == count ? settled + 1 : 0;
    count = now;
  }
  return count;
}

TEST(ControllerConnectionTest, PhasesReachLiveAndTheEdgeSeesOfferAndCandidates) {
  ControllerEdgeFixture fixture;
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfigPath(fixture.WriteConfig(), recorder.Callbacks()));
  // Status 4 is the live phase, so waiting for it covers all the earlier ones.
  ASSERT_TRUE(recorder.WaitForStatus(4, 15s));
  const auto statuses = recorder.Statuses();
  // Must stop the test if too few statuses came, because the loop below indexes up to 4.
  ASSERT_GE(statuses.size(), 5u);
  // The first five statuses have to arrive in order, without gaps or repeats: the position equals
  // the kind.
  for (int kind = 0; kind <= 4; ++kind) EXPECT_EQ(statuses[kind].kind, kind);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test; the
  // part after "via " varies and is not compared.
  EXPECT_EQ(statuses[3].message.rfind(L"Negotiating RTC session via ", 0), 0u);
  EXPECT_EQ(statuses[3].message.substr(statuses[3].message.size() - 3), L"...");

  // The order on the wire is fixed: the debug text, then the offer, then the first candidate.
  const auto frames = fixture.edge().WaitForClientFrames(3, 5s);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].payload, kClientDebug);
  const auto offer = nlohmann::json::parse(frames[1].payload);
  EXPECT_EQ(offer["type"], "offer");
  EXPECT_EQ(offer["offer"]["type"], "offer");
  // Parsing and dumping again gives the compact, sorted form, so equality shows that the frame was
  // sent in that form.
  EXPECT_EQ(frames[1].payload, offer.dump());  // compact and sorted
  const auto candidate = nlohmann::json::parse(frames[2].payload);
  EXPECT_EQ(candidate["type"], "candidate");
  EXPECT_EQ(frames[2].payload, candidate.dump());

  const auto lines = recorder.Lines(0);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind(L"[controller] config_loaded path=", 0), 0u);
  EXPECT_EQ(lines[1].rfind(L"[bootstrap] token_kind=token_h265 ", 0), 0u) << lines[1];
  EXPECT_TRUE(recorder.HasLine(L"[primary-stream] guard_started"));
  // No line carries the session or bearer token.
  for (const auto& event : recorder.Events()) {
    // "tok-1" is the token that this suite's in-memory configuration uses as the user token; it
    // must not show up in any event text.
    EXPECT_EQ(event.text.find(L"tok-1"), std::wstring::npos) << event.text;
  }
  session.RequestStop();
  session.Stop();
}

TEST(ControllerConnectionTest, StartFromConfigBeginsWithBootstrap) {
  ControllerEdgeFixture fixture;
  velmora::ProbeConfig config;
  config.api_base_url = fixture.service().BaseUrl();
  config.user_token = "tok-1";
  // The configuration is handed over in memory, so there is no file to load: the first status must
  // be 1 instead of 0, and no config_loaded line may appear.
  config.device_id = 42;
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfig(config, recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForStatus(2, 10s));
  EXPECT_EQ(recorder.Statuses()[0].kind, 1);
  for (const auto& line : recorder.Lines(0)) EXPECT_EQ(line.find(L"config_loaded"), std::wstring::npos);
  session.Stop();
}

TEST(ControllerConnectionTest, SecondStartWhileRunningIsRefused) {
  ControllerEdgeFixture fixture;
  local_service::Fault slow;
  // The delay holds the first worker in bootstrap for two seconds, so the second start is sure to
  // meet a running one.
  slow.delay_ms = 2000;
  fixture.service().faults().Set("/app-webrtc-h265", slow);
  ControllerSession session;
  CallbackRecorder first;
  CallbackRecorder second;
  ASSERT_TRUE(session.StartFromConfigPath(fixture.WriteConfig(), first.Callbacks()));
  ASSERT_TRUE(first.WaitForStatus(1, 5s));
  EXPECT_FALSE(session.StartFromConfigPath(fixture.WriteConfig(), second.Callbacks()));
  session.Stop();
  // Checked after Stop, so that the whole life of the first worker is covered: the refused start
  // must not have kept or used the second set of callbacks.
  EXPECT_EQ(second.CallCount(), 0u);
}

TEST(ControllerConnectionTest, BootstrapRefusedBecomesFailedStatus) {
  ControllerEdgeFixture fixture;
  ControllerSession session;
  CallbackRecorder recorder;
  // Overrides the token in the written configuration with one the service does not know, which it
  // answers with 401.
  ASSERT_TRUE(session.StartFromConfigPath(fixture.WriteConfig({{"user_token", "unknown"}}), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForStatus(7, 10s));
  const auto statuses = recorder.Statuses();
  EXPECT_EQ(statuses.back().kind, 7);
  EXPECT_NE(statuses.back().message.find(L"Session bootstrap failed with HTTP 401"), std::wstring::npos)
      << statuses.back().message;
  // The lease heartbeat belongs to a session that got through bootstrap; a refused one must not
  // send any.
  EXPECT_EQ(fixture.service().requests().ForPath("/primary-stream/heartbeat").size(), 0u);
  session.Stop();
}

// An edge that takes the offer and never answers it, so that the worker
// stays where it waits for the answer. Counts the offers it received.
local_service::EdgeSessionHandlerFactory NeverAnsweringFactory(std::shared_ptr<std::atomic<int>> offers) {
  // The handler shares ownership of the counter, so the counter lives as long as either the edge
  // or the test still uses it. It is atomic because the edge counts while the test thread reads.
  return ControllerEdgeFixture::ScriptedFactory(
      [offers = std::move(offers)](const std::string& text, const local_service::EdgeSendText&) {
        if (nlohmann::json::parse(text, nullptr, false).value("type", "") == "offer") ++*offers;
      });
}

bool WaitForCount(const std::atomic<int>& count, int wanted, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (count.load() < wanted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // Reads the counter once more, so an offer that arrives during the last sleep is not missed.
  return count.load() >= wanted;
}

// Stop in each phase returns promptly and leaves no thread behind.
TEST(ControllerConnectionTest, StopInEachPhaseIsPromptAndLeavesNothingRunning) {
  enum class Phase { kBootstrap, kSignaling, kNegotiation, kLive };
  for (Phase phase : {Phase::kBootstrap, Phase::kSignaling, Phase::kNegotiation, Phase::kLive}) {
    const auto offers = std::make_shared<std::atomic<int>>(0);
    // Only the negotiation phase needs an edge that stays silent; the empty factory leaves the
    // fixture with its usual behaviour.
    ControllerEdgeFixture fixture(phase == Phase::kNegotiation ? NeverAnsweringFactory(offers)
                                                               : local_service::EdgeSessionHandlerFactory{});
    // Taken after the servers have settled and before a session exists. Measured earlier, the
    // servers' own late threads would look like threads left behind by the session.
    const int baseline = SettledThreadCount(fixture);
    // Live and negotiation both wait for status 4, which is reported even when the edge never
    // answers the offer. The offer counter below is what pins down the negotiation case.
    int wait_for_status = 4;
    if (phase == Phase::kBootstrap) {
      local_service::Fault slow;
      // Far longer than the 1500 ms allowed for stopping, so a stop that waited for the reply
      // would fail the test.
      slow.delay_ms = 20000;
      fixture.service().faults().Set("/app-webrtc-h265", slow);
      wait_for_status = 1;
    } else if (phase == Phase::kSignaling) {
      // The edge accepts the connection but does not complete the upgrade, which keeps the worker
      // inside the handshake.
      fixture.edge().SetTestMode(local_service::EdgeTestMode::kNoUpgradeReply);
      wait_for_status = 2;
    }
    {
      // The inner scope destroys the session and the recorder before the threads are counted.
      ControllerSession session;
      CallbackRecorder recorder;
      ASSERT_TRUE(session.StartFromConfigPath(fixture.WriteConfig(), recorder.Callbacks()));
      ASSERT_TRUE(recorder.WaitForStatus(wait_for_status, 15s)) << static_cast<int>(phase);
      if (phase == Phase::kNegotiation) {
        // The offer is at the edge and the worker waits for an answer that never comes.
        ASSERT_TRUE(WaitForCount(*offers, 1, 10s));
      }
      std::this_thread::sleep_for(200ms);  // well inside the blocking step
      const auto begin = std::chrono::steady_clock::now();
      session.RequestStop();
      session.Stop();
      // Covers the request and the join together; in the bootstrap phase it proves that the 20 s
      // reply was abandoned.
      EXPECT_LT(std::chrono::steady_clock::now() - begin, 1500ms) << static_cast<int>(phase);
      // Status 7 reports a failure, and a stop that was asked for is not one.
      EXPECT_FALSE(recorder.HasStatus(7)) << static_cast<int>(phase);
      EXPECT_TRUE(recorder.HasLine(L"[controller] stop_end"));
      // Callbacks may still come while Stop runs, but none after it returns. The count is taken
      // right after Stop and compared again 300 ms later, so a late callback shows up.
      const size_t calls = recorder.CallCount();
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(recorder.CallCount(), calls) << "a callback after Stop";
    }
    // Let an abandoned request or handshake end now rather than at its time-out.
    fixture.service().faults().Shutdown();
    // Both servers are down before the count, so what remains must not exceed the baseline. Fewer
    // threads than the baseline are fine.
    fixture.edge().Stop();
    EXPECT_TRUE(ThreadsBackTo(baseline, 10s)) << static_cast<int>(phase) << " threads " << testing::ThreadCount()
                                              << " > " << baseline;
  }
}

TEST(ControllerConnectionTest, EdgeErrorsBecomeEdgeErrorStatuses) {
  // The script waits for the offer and then sends four texts at once: two errors, one text that is
  // not JSON and one unknown type. Only the two errors may become statuses; the others must
  // neither end the session nor be reported.
  ControllerEdgeFixture fixture(ControllerEdgeFixture::ScriptedFactory(
      [](const std::string& text, const local_service::EdgeSendText& send) {
        if (nlohmann::json::parse(text, nullptr, false).value("type", "") != "offer") return;
        send(R"({"type":"error"})");
        send(R"({"type":"error","error":"device offline"})");
        send("not json");
        send(R"({"type":"unknown_kind"})");
      }));
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfigPath(fixture.WriteConfig(), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitFor(
      [&] {
        int edge_errors = 0;
        for (const auto& status : recorder.Statuses()) edge_errors += status.kind == 9 ? 1 : 0;
        // Waits for the number of errors rather than for the first one, since both statuses have
        // the same kind and arrive separately.
        return edge_errors == 2;
      },
      15s));
  std::vector<std::wstring> messages;
  for (const auto& status : recorder.Statuses()) {
    if (status.kind == 9) messages.push_back(status.message);
  }
  // An error without a reason gets the default text, and one with a reason passes it on unchanged.
  // The order also shows that the statuses follow the order of sending.
  EXPECT_EQ(messages, (std::vector<std::wstring>{L"received signaling error.", L"device offline"}));
  EXPECT_FALSE(recorder.HasStatus(11));
  session.Stop();
}

// A session that ends by itself says why in its last status, after which no
// live status can hide it, and releases everything.
TEST(ControllerConnectionTest, ASessionThatEndsByItselfSaysWhyLast) {
  struct Case {
    const char* name;
    // Breaks the live session from the server side; the test itself does not call Stop until
    // everything has been checked.
    std::function<void(ControllerEdgeFixture&)> trigger;
    // The two endings are cleaned up at different places in the worker, so each case waits for its
    // own closing line.
    const wchar_t* cleanup_line;
    const wchar_t* message;
    std::vector<const wchar_t*> lines;
  };
  const Case cases[] = {
      {"the edge closes the signaling", [](ControllerEdgeFixture& fixture) { fixture.edge().Stop(); },
       L"[controller] worker_cleanup_end", L"Signaling connection closed by the edge.",
       {L"[controller] cleanup(worker) session_close_end", L"[controller] cleanup(worker) runtime_reset_end"}},
      {"the lease is refused with 401",
       [](ControllerEdgeFixture& fixture) {
         fixture.service().faults().Set("/primary-stream/heartbeat",
                                        local_service::Fault{401, R"({"message":"expired"})"});
       },
       L"[controller] worker_scope_cleanup_end",
       L"Primary-stream lease refused with HTTP 401: the sign-in is no longer valid.",
       {L"[primary-stream] heartbeat_unauthorized status=401"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because a trigger leaves its servers stopped or faulty.
    ControllerEdgeFixture fixture;
    ControllerSession session;
    CallbackRecorder recorder;
    ASSERT_TRUE(session.StartFromConfigPath(fixture.WriteConfig(), recorder.Callbacks()));
    ASSERT_TRUE(recorder.WaitForStatus(4, 15s));
    c.trigger(fixture);
    // Waits for the end of the clean-up instead of status 7. By then a live status sent after the
    // failure would already be in the list, and the check of the last status would catch it.
    ASSERT_TRUE(recorder.WaitForLine(c.cleanup_line, 10s));
    const auto statuses = recorder.Statuses();
    ASSERT_FALSE(statuses.empty());
    // It is the last status that counts: a host that shows the newest one must be left with the
    // reason for the ending.
    EXPECT_EQ(statuses.back().kind, 7);
    EXPECT_EQ(statuses.back().message, c.message);
    for (const wchar_t* line : c.lines) EXPECT_TRUE(recorder.HasLine(line)) << line;
    session.Stop();
  }
}

TEST(ControllerConnectionTest, OwnerLostEndsTheSessionWithKindEight) {
  ControllerEdgeFixture fixture;
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfigPath(fixture.WriteConfig(), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForStatus(4, 15s));
  // From here on the lease service reports another client as the owner, which the worker learns
  // from its lease traffic while it is live.
  fixture.leases().SetOtherClientOwns(true);
  ASSERT_TRUE(recorder.WaitForLine(L"[controller] worker_scope_cleanup_end", 10s));
  int owner_lost = 0;
  // Counted rather than just looked for, so that a repeated report of the same loss fails.
  for (const auto& status : recorder.Statuses()) {
    if (status.kind == 8) {
      ++owner_lost;
      EXPECT_EQ(status.message, L"已切换到其他端，当前画面已关闭");
    }
  }
  EXPECT_EQ(owner_lost, 1);
  EXPECT_TRUE(recorder.HasLine(L"[controller] worker_scope_cleanup_begin"));
  EXPECT_TRUE(recorder.HasLine(L"[controller] cleanup(worker_scope) session_reset_end"));
  EXPECT_TRUE(recorder.HasLine(L"[controller] cleanup(worker_scope) signaling_reset_end"));
  EXPECT_TRUE(recorder.HasLine(L"[controller] cleanup(worker_scope) runtime_reset_end"));
  EXPECT_TRUE(recorder.HasLine(L"[primary-stream] owner_lost"));
  session.Stop();
  // The lease now belongs to the other client, so this session must not release it, not even in
  // Stop. The switch test below expects exactly one release, since there the session still owns
  // the lease.
  EXPECT_EQ(fixture.service().requests().ForPath("/primary-stream/release").size(), 0u);
}

TEST(ControllerConnectionTest, SwitchPreparationDuringTheLiveLoop) {
  ControllerEdgeFixture fixture;
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfigPath(fixture.WriteConfig(), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForStatus(4, 15s));
  const auto begin = std::chrono::steady_clock::now();
  // Returns only after the worker has been joined, so the result and the log lines can be checked
  // without further waiting.
  const ControllerSwitchPrepareResult prepared = session.PrepareForSwitch();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  EXPECT_TRUE(prepared.had_active_session);
  EXPECT_TRUE(prepared.signaling_close_requested);
  EXPECT_TRUE(prepared.worker_joined);
  // Ready means that the worker is gone and a new start is possible; the flags above give the
  // separate steps that led to it.
  EXPECT_TRUE(prepared.ready_for_restart);
  EXPECT_TRUE(recorder.HasLine(
      L"[controller] switch_prepare_result had_active_session=1 signaling_close_requested=1 worker_joined=1 "
      L"ready_for_restart=1"));
  // The worker released the session itself on its way out, which is why the finalizing step below
  // finds nothing left to do.
  EXPECT_TRUE(recorder.HasLine(L"[controller] cleanup(worker_scope) session_close_end"));
  // Must cope with resources that are already gone: each of the three is reported as already null
  // instead of being closed a second time.
  session.FinalizeAfterSwitch();
  for (const wchar_t* line : {L"[controller] cleanup(switch_finalize) session_already_null",
                              L"[controller] cleanup(switch_finalize) signaling_already_null",
                              L"[controller] cleanup(switch_finalize) runtime_already_null"}) {
    EXPECT_TRUE(recorder.HasLine(line)) << line;
  }
  EXPECT_FALSE(recorder.HasStatus(7));
  // Taken after finalizing, so that any line or status from the extra Stop would change the count.
  const size_t calls = recorder.CallCount();
  session.Stop();  // already completed: does nothing
  EXPECT_EQ(recorder.CallCount(), calls);
  // Preparation, finalizing and Stop together send a single release; a second one could hit a
  // lease taken by the next session.
  EXPECT_EQ(fixture.service().requests().ForPath("/primary-stream/release").size(), 1u);
}

TEST(ControllerConnectionTest, RestartPreparationDuringTheLiveLoop) {
  ControllerEdgeFixture fixture;
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfigPath(fixture.WriteConfig(), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForStatus(4, 15s));
  // Unlike the switch, this result separates what existed before from what is still pending, so a
  // caller can tell whether a restart would meet old resources.
  const ControllerRestartPrepareResult prepared = session.PrepareForRestart();
  EXPECT_TRUE(prepared.had_resources_before);
  EXPECT_TRUE(prepared.worker_joined);
  // The worker released everything as it exited, so no separate clean-up was needed. False is the
  // good outcome here, and the log line checked below gives the same reason.
  EXPECT_FALSE(prepared.cleanup_attempted);
  EXPECT_FALSE(prepared.resources_pending_after);
  EXPECT_TRUE(prepared.ready_for_restart);
  EXPECT_TRUE(recorder.HasLine(L"[controller] restart_prepare_cleanup_completed_on_worker_exit"));
  EXPECT_TRUE(recorder.HasLine(
      L"[controller] restart_prepare_result had_resources_before=1 worker_joined=1 cleanup_attempted=0 "
      L"resources_pending_after=0 ready_for_restart=1"));

  // The handle starts again with fresh callbacks.
  CallbackRecorder again;
  // Reuses the same session object without a Stop in between; preparation must therefore have
  // cleared the stop request, or the new worker would not get as far as status 4.
  ASSERT_TRUE(session.StartFromConfigPath(fixture.WriteConfig(), again.Callbacks()));
  ASSERT_TRUE(again.WaitForStatus(4, 15s));
  session.Stop();
}

TEST(ControllerConnectionTest, RestartStopClosesTheSignalingAtOnce) {
  ControllerEdgeFixture fixture;
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfigPath(fixture.WriteConfig(), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForStatus(4, 15s));
  session.RequestRestartStop();
  // Checked without waiting, so the signaling must be closed within the request itself and not
  // later by the worker.
  EXPECT_TRUE(recorder.HasLine(L"[controller] request_stop_signaling_close_end"));
  // A repeated request is harmless: it finds the stop flag already set and logs that.
  session.RequestRestartStop();
  EXPECT_TRUE(recorder.HasLine(L"[controller] request_stop_already_set"));
  // After a restart stop the worker leaves its resources in place, and Stop releases them once it
  // has joined the worker. The lines below therefore name "stop" as the place of the clean-up, not
  // the worker's scope.
  session.Stop();
  for (const wchar_t* line : {L"[controller] worker_cleanup_deferred_to_stop", L"[controller] cleanup(stop) session_close_end",
                              L"[controller] cleanup(stop) signaling_reset_end", L"[controller] cleanup(stop) runtime_reset_end",
                              L"[controller] stop_end"}) {
    EXPECT_TRUE(recorder.HasLine(line)) << line;
  }
}

// The host asks for a stop when it begins to shut down and stops later; the
// stop must not be held by the worker's signaling receive, which only a
// closed connection ends before its time-out: the connection is closed
// before the worker is joined, also when the earlier request left it open.
TEST(ControllerConnectionTest, StopClosesTheSignalingBeforeItJoinsTheWorker) {
  ControllerEdgeFixture fixture;
  ControllerSession session;
  CallbackRecorder recorder;
  ASSERT_TRUE(session.StartFromConfigPath(fixture.WriteConfig(), recorder.Callbacks()));
  ASSERT_TRUE(recorder.WaitForStatus(4, 15s));
  // This plain request comes first on purpose: Stop must still close the connection although the
  // stop flag is already set.
  session.RequestStop();
  session.Stop();
  const std::vector<std::wstring> lines = recorder.Lines(1);
  const auto at = [&](const wchar_t* text) {
    // Gives the position of a line in the log. A missing line gives the size of the list, which
    // the two ASSERT_LT checks below turn into a failure.
    return std::find(lines.begin(), lines.end(), std::wstring(text)) - lines.begin();
  };
  const auto close_end = at(L"[controller] request_stop_signaling_close_end");
  const auto join_begin = at(L"[controller] worker_join_begin");
  ASSERT_LT(close_end, static_cast<std::ptrdiff_t>(lines.size()));
  ASSERT_LT(join_begin, static_cast<std::ptrdiff_t>(lines.size()));
  // The order is what matters: joined first, the worker could sit in its receive until the
  // time-out, and Stop would wait just as long.
  EXPECT_LT(close_end, join_begin);
  EXPECT_LT(at(L"[controller] worker_join_end"), at(L"[controller] stop_end"));
}

}  // namespace
}  // namespace velmora::app
