/*
 * Runs PrimaryStreamGuard against an HTTP service started inside the test process, and checks
 * which heartbeat and release requests it sends, what it logs and when it stops. The fixture
 * shares one lease object with the service's routes, so a test can choose the ownership answer
 * that a heartbeat gets. A test builds a guard from a config and an edge session, starts it, waits
 * until the service has recorded enough requests, and stops it. Faults set for a path replace or
 * delay the reply there. Request counts and collected log lines are then the evidence, so a sleep
 * before a zero or exact count gives stray requests time to show up.
 */
#include "app/controller_session/primary_stream_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/local_service/local_service.h"
#include "tools/local_service/primary_stream_routes.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using local_service::Fault;

// The same strings select the recorded requests and the faults, and RequestShape compares them
// with the target the guard really asked for.
constexpr const char* kHeartbeat = "/primary-stream/heartbeat";
constexpr const char* kRelease = "/primary-stream/release";

// Collects the guard's log lines. The mutex is there because the guard works in the background
// while the test thread reads.
class LeaseLog {
 public:
  // The returned function keeps a pointer to this log, so the log must outlive any guard that
  // holds it.
  std::function<void(std::wstring)> Callback() {
    return [this](std::wstring line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::move(line));
    };
  }
  // Returns a copy, so a caller can walk the lines without holding the mutex while more arrive.
  std::vector<std::wstring> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // rfind with position 0 matches only at the start of a line, so a prefix such as "release_http
  // status=200" may be followed by more text. Lines() takes the mutex, so it must not be held
  // here.
  int CountStartingWith(const std::wstring& prefix) const {
    int count = 0;
    for (const auto& line : Lines()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::wstring> lines_;
};

// Gives each test a fresh service, lease state and log. The guards are locals of the test bodies,
// so they are gone before log_ and service_ are destroyed.
class PrimaryStreamGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    leases_ = std::make_shared<local_service::PrimaryStreamLeases>();
    local_service::LocalServiceOptions options;
    // The token must equal the one in Config(), or the heartbeats would be answered with 401.
    options.seed = nlohmann::json::parse(R"({"accounts":[{"phone":"13800000000","tokens":["tok-1"]}]})");
    // The routes must be in the options before these are moved into Start.
    options.extra_routes.push_back(local_service::PrimaryStreamRoutes(leases_));
    service_ = local_service::LocalService::Start(std::move(options));
  }

  // An eligible session: tests change single fields of it to make the guard refuse or the service
  // object.
  velmora::ProbeConfig Config() const {
    velmora::ProbeConfig config;
    config.api_base_url = service_->BaseUrl();
    config.user_token = "tok-1";
    config.client_id = "client-7";
    config.device_id = 42;
    return config;
  }

  // The version is kept as JSON because the guard has to send it back with its type unchanged, be
  // it a number, a string or an object.
  static velmora::EdgeSessionInfo Edge(nlohmann::json version = 3) {
    velmora::EdgeSessionInfo edge;
    edge.has_primary_stream_version = true;
    edge.primary_stream_version = std::move(version);
    return edge;
  }

  // Builds a guard with a 100 ms heartbeat interval and a 300 ms limit on waiting for the release,
  // so that tests can see several intervals in well under a second.
  std::unique_ptr<PrimaryStreamGuard> Guard(velmora::ProbeConfig config, velmora::EdgeSessionInfo edge,
                                            std::function<void()> on_owner_lost = {}) {
    PrimaryStreamGuard::Timing timing;
    timing.heartbeat_interval = 100ms;
    timing.release_wait = 300ms;
    return std::make_unique<PrimaryStreamGuard>(std::move(config), std::move(edge), log_.Callback(),
                                                std::move(on_owner_lost), timing);
  }

  size_t Count(const char* path) { return service_->requests().ForPath(path).size(); }

  // Waits (bounded) until `path` saw at least `n` requests.
  bool WaitForCount(const char* path, size_t n, std::chrono::milliseconds limit = 3000ms) {
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count(path) >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::shared_ptr<local_service::PrimaryStreamLeases> leases_;
  std::unique_ptr<local_service::LocalService> service_;
  LeaseLog log_;
};

// Each case takes away one condition and leaves the others met, so a Start that succeeds points at
// the one check that is missing.
TEST_F(PrimaryStreamGuardTest, IneligibleSessionsNeverCallTheService) {
  struct Case {
    const char* name;
    bool control;
    bool watch;
    std::string client_id;
    bool has_version;
  };
  const Case cases[] = {{"control off", false, true, "client-7", true},
                        {"watch off", true, false, "client-7", true},
                        {"no client id", true, true, "", true},
                        {"no lease version", true, true, "client-7", false}};
  for (const auto& c : cases) {
    velmora::ProbeConfig config = Config();
    config.control = c.control;
    config.watch = c.watch;
    config.client_id = c.client_id;
    velmora::EdgeSessionInfo edge = Edge();
    edge.has_primary_stream_version = c.has_version;
    auto guard = Guard(config, edge);
    EXPECT_FALSE(guard->Start()) << c.name;
    // Longer than the 100 ms interval, so a heartbeat loop started by mistake would have sent a
    // request by now.
    std::this_thread::sleep_for(150ms);
    guard->Stop();
  }
  // The record is not cleared between cases, so these zeros cover all four, including the Stop
  // after a refused Start.
  EXPECT_EQ(Count(kHeartbeat), 0u);
  EXPECT_EQ(Count(kRelease), 0u);
  EXPECT_TRUE(log_.Lines().empty());
}

// Compares whole bodies as text, so key order, spacing and escaping all count, for the heartbeat
// and the release alike.
TEST_F(PrimaryStreamGuardTest, RequestShape) {
  struct Case {
    const char* name;
    std::string base_suffix;
    std::string token;
    std::string platform;
    nlohmann::json version;
    std::string body;
    std::string authorization;
  };
  // The second case shows the normalising: the base address ends in "///" yet the target has a
  // single slash, a token that already has "Bearer " does not get it twice, and an empty platform
  // is sent as "app". In the third, the keys b, a come out sorted as a, b and the Chinese
  // character stays raw UTF-8.
  const Case cases[] = {
      {"number version", "", "tok-1", "app", 3, R"({"client_id":"client-7","lease_version":3,"platform":"app"})",
       "Bearer tok-1"},
      {"string version, slashes", "///", "Bearer tok-1", "", "v-9",
       R"({"client_id":"client-7","lease_version":"v-9","platform":"app"})", "Bearer tok-1"},
      {"object version", "/", "tok-1", "pc", nlohmann::json::parse(R"({"b":1,"a":"云"})"),
       "{\"client_id\":\"client-7\",\"lease_version\":{\"a\":\"\xE4\xBA\x91\",\"b\":1},\"platform\":\"pc\"}",
       "Bearer tok-1"},
  };
  for (const auto& c : cases) {
    // Without this, the release count below would also include the earlier cases.
    service_->requests().Clear();
    velmora::ProbeConfig config = Config();
    config.api_base_url += c.base_suffix;
    config.user_token = c.token;
    config.platform = c.platform;
    auto guard = Guard(config, Edge(c.version));
    ASSERT_TRUE(guard->Start()) << c.name;
    ASSERT_TRUE(WaitForCount(kHeartbeat, 1)) << c.name;
    // The release is sent by Stop, so both paths can be checked only after it.
    guard->Stop();
    for (const char* path : {kHeartbeat, kRelease}) {
      const auto recorded = service_->requests().Last(path);
      ASSERT_TRUE(recorded.has_value()) << c.name << " " << path;
      EXPECT_EQ(recorded->method, "POST") << c.name;
      EXPECT_EQ(recorded->target, path) << c.name;
      EXPECT_EQ(recorded->body, c.body) << c.name;
      EXPECT_EQ(recorded->Header("Authorization").value_or(""), c.authorization) << c.name;
      EXPECT_EQ(recorded->Header("Content-Type").value_or(""), "application/json") << c.name;
    }
    EXPECT_EQ(Count(kRelease), 1u) << c.name;
  }
  // All three guards write to the fixture's log, hence one line of each kind per case.
  EXPECT_EQ(log_.CountStartingWith(L"[primary-stream] guard_started"), 3);
  EXPECT_EQ(log_.CountStartingWith(L"[primary-stream] release_http status=200"), 3);
}

// A failed or unreadable heartbeat reply is no proof that ownership was lost, so the guard logs it
// and tries again. A reply without an owner field passes silently.
TEST_F(PrimaryStreamGuardTest, RepliesThatKeepTheGuardRunning) {
  struct Case {
    const char* name;
    Fault fault;
    const wchar_t* logged;  // null: silent
  };
  const Case cases[] = {
      {"503", Fault{503, R"({"message":"busy"})"}, L"[primary-stream] heartbeat_http status=503"},
      // The parser's error would quote the reply: none of it reaches the log.
      {"not json", Fault{200, "okQuotedReply7", "text/plain"}, L"[primary-stream] heartbeat_error "},
      {"owner not boolean", Fault{200, R"({"owner":"yes"})"}, L"[primary-stream] heartbeat_error "},
      {"empty object", Fault{200, "{}"}, nullptr},
      {"array", Fault{200, "[]"}, nullptr},
      {"owner true", Fault{200, R"({"owner":true})"}, nullptr},
  };
  for (const auto& c : cases) {
    service_->requests().Clear();
    service_->faults().Set(kHeartbeat, c.fault);
    // A log for each case keeps the counts apart. It is declared before the guard, so it is
    // destroyed after it.
    LeaseLog log;
    PrimaryStreamGuard::Timing timing;
    timing.heartbeat_interval = 100ms;
    PrimaryStreamGuard guard(Config(), Edge(), log.Callback(), {}, timing);
    ASSERT_TRUE(guard.Start());
    EXPECT_TRUE(WaitForCount(kHeartbeat, 2)) << c.name;  // a second one follows the first
    guard.Stop();
    for (const std::wstring& line : log.Lines()) EXPECT_EQ(line.find(L"QuotedReply"), std::wstring::npos) << c.name;
    if (c.logged != nullptr) {
      // At least one, not an exact number: how many heartbeats fit in before Stop depends on
      // timing.
      EXPECT_GE(log.CountStartingWith(c.logged), 1) << c.name;
    } else {
      EXPECT_EQ(log.Lines().size(), 2u) << c.name;  // guard_started and release_http only
    }
  }
}

TEST_F(PrimaryStreamGuardTest, OwnerLostStopsWithoutRelease) {
  // Set before Start, so the very first heartbeat is answered with owner false.
  leases_->SetOtherClientOwns(true);
  std::atomic<int> lost{0};
  auto guard = Guard(Config(), Edge(), [&lost] { ++lost; });
  ASSERT_TRUE(guard->Start());
  ASSERT_TRUE(WaitForCount(kHeartbeat, 1));
  std::this_thread::sleep_for(350ms);  // room for more heartbeats, were there any
  guard->Stop();
  EXPECT_EQ(lost.load(), 1);
  EXPECT_EQ(Count(kHeartbeat), 1u);
  // The lease belongs to another client by now, so Stop must not release it.
  EXPECT_EQ(Count(kRelease), 0u);
  EXPECT_EQ(log_.CountStartingWith(L"[primary-stream] owner_lost"), 1);
}

TEST_F(PrimaryStreamGuardTest, UnauthorizedEndsTheHeartbeatsAndTellsTheOwner) {
  velmora::ProbeConfig config = Config();
  // This token is not in the seed, so the service answers 401.
  config.user_token = "revoked";
  auto guard = Guard(config, Edge());
  std::atomic<int> unauthorized{0};
  // Set before Start, so that it is in place when the first reply comes.
  guard->SetUnauthorizedCallback([&unauthorized] { ++unauthorized; });
  ASSERT_TRUE(guard->Start());
  ASSERT_TRUE(WaitForCount(kHeartbeat, 1));
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(Count(kHeartbeat), 1u);
  EXPECT_EQ(unauthorized.load(), 1);
  EXPECT_EQ(log_.CountStartingWith(L"[primary-stream] heartbeat_unauthorized status=401"), 1);
  // The callback refers to the counter, which is declared after the guard and would be destroyed
  // first at the end of the scope. Ending the guard here keeps that reference valid.
  guard.reset();
}

// The first heartbeat comes one full interval after Start, not at once.
TEST_F(PrimaryStreamGuardTest, HeartbeatsComeEveryThreeSeconds) {
  LeaseLog log;
  PrimaryStreamGuard guard(Config(), Edge(), log.Callback(), {});  // the real interval
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(guard.Start());
  ASSERT_TRUE(WaitForCount(kHeartbeat, 1, 10s));
  const auto first = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(WaitForCount(kHeartbeat, 2, 10s));
  const auto second = std::chrono::steady_clock::now() - started;
  guard.Stop();
  // Waits never end early; a loaded machine may only make them longer.
  EXPECT_GE(first, 2900ms);
  EXPECT_LT(first, 6000ms);
  // The 100 ms of slack is for the polling: if the first request is noticed at 3010 ms and the
  // second at 6000 ms, the measured gap is 2990 ms though the interval was kept.
  EXPECT_GE(second - first, 2900ms);
}

// Stop has to interrupt the 3 s wait, send no heartbeat and release once; the second Stop adds
// nothing. The 404 is logged with its status and not retried.
TEST_F(PrimaryStreamGuardTest, StopDuringTheWaitSendsOneRelease) {
  service_->faults().Set(kRelease, Fault{404, R"({"message":"gone"})"});
  LeaseLog log;
  PrimaryStreamGuard guard(Config(), Edge(), log.Callback(), {});  // the real 3 s interval
  ASSERT_TRUE(guard.Start());
  std::this_thread::sleep_for(100ms);
  guard.Stop();
  guard.Stop();
  EXPECT_EQ(Count(kHeartbeat), 0u);
  EXPECT_EQ(Count(kRelease), 1u);
  EXPECT_EQ(log.CountStartingWith(L"[primary-stream] release_http status=404"), 1);
}

// Neither the skipping stop nor the destructor after it may send a release.
TEST_F(PrimaryStreamGuardTest, SkipReleaseRightAfterStart) {
  auto guard = Guard(Config(), Edge());
  ASSERT_TRUE(guard->Start());
  guard->SkipReleaseAndStop();
  guard.reset();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(Count(kHeartbeat), 0u);
  EXPECT_EQ(Count(kRelease), 0u);
}

// With both replies held back for 4 s, Stop gives up on the release after its 300 ms and does not
// wait for the heartbeat either. The 1500 ms bound leaves room for a loaded machine.
TEST_F(PrimaryStreamGuardTest, StopDoesNotWaitForSlowRequests) {
  Fault slow_heartbeat;
  slow_heartbeat.delay_ms = 4000;
  service_->faults().Set(kHeartbeat, slow_heartbeat);
  Fault slow_release;
  slow_release.delay_ms = 4000;
  service_->faults().Set(kRelease, slow_release);
  auto guard = Guard(Config(), Edge());
  ASSERT_TRUE(guard->Start());
  // This works because a request is recorded when it arrives, before its delay: the wait is
  // limited to 3 s and the reply takes 4 s.
  ASSERT_TRUE(WaitForCount(kHeartbeat, 1));  // now in flight for 4 s
  const auto begin = std::chrono::steady_clock::now();
  guard->Stop();
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(elapsed, 1500ms);
  EXPECT_EQ(log_.CountStartingWith(L"[primary-stream] release_error no reply within 300 ms"), 1);
  guard.reset();
  service_->faults().Shutdown();  // lets the abandoned requests finish at once
}

}  // namespace
}  // namespace velmora::app
