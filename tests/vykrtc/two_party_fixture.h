#pragma once
// The client's media session against the local service's independent WebRTC
// peer (GStreamer webrtcbin), on loopback: shared fixture.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/support/process_threads.h"
#include "tests/vykrtc/peer_process.h"
#include "tests/vykrtc/session_recorder.h"
#include "tools/local_service/peer/webrtc_peer.h"
#include "vykrtc/h265/decoded_picture_buffer.h"
#include "vykrtc/h265/h265_decoder.h"
#include "vykrtc/runtime.h"
#include "vykrtc/signaling_messages.h"

namespace vykrtc::testing {


using namespace std::chrono_literals;
using velmora::local_service::WebRtcPeer;
using namespace vykrtc;

// The peer answers on its own threads; this forwards to the session only
// while the test still has one.
class Signaling {
 public:
  void Attach(Session* session) {
    std::lock_guard lock(mutex_);
    session_ = session;
  }
  void FromPeer(const std::string& text) {
    const auto message = nlohmann::json::parse(text, nullptr, false);
    std::lock_guard lock(mutex_);
    if (session_ == nullptr || !message.is_object()) return;
    const std::string type = message.value("type", "");
    if (type == "answer") {
      if (auto answer = ParseAnswerMessage(message)) {
        answer_sdp = answer->sdp;
        session_->SetRemoteDescription(*answer);
      }
    } else if (type == "candidate") {
      if (auto candidate = ParseCandidateMessage(message)) session_->AddRemoteIceCandidate(*candidate);
    } else if (type == "error") {
      peer_errors.push_back(message.dump());
    } else if (type == "peer_stats") {
      peer_stats = message;
      stats_arrived.notify_all();
    }
  }
  // Asks the peer process for its counters; null when none came in time.
  nlohmann::json AskStats(PeerProcess& process) {
    std::unique_lock lock(mutex_);
    peer_stats = nullptr;
    lock.unlock();
    process.Send("stats");
    lock.lock();
    stats_arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !peer_stats.is_null(); });
    return peer_stats;
  }
  std::vector<std::string> peer_errors;
  std::string answer_sdp;
  nlohmann::json peer_stats;
  std::condition_variable stats_arrived;

 private:
  std::mutex mutex_;
  Session* session_ = nullptr;
};

inline std::filesystem::path TestRoot() {
  const auto root = std::filesystem::temp_directory_path() / ("vykrtc_two_party_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "logs");
  ::setenv("VELMORA_NATIVE_ROOT", root.c_str(), 1);
  return root;
}

inline RuntimeConfig LoopbackConfig() {
  RuntimeConfig config;
  config.profile = "interactive";
  config.loopback_only = true;
  return config;
}

inline SessionConfig WatchAndControl() {
  SessionConfig config;
  config.watch = true;
  config.control = true;
  config.preferred_video_codec = "H265";
  return config;
}

using velmora::testing::ThreadCount;

// The peer in this process (signaling and data channel) or in a process of
// its own (anything with media).
class TwoPartyTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = TestRoot(); }
  void TearDown() override {
    signaling_.Attach(nullptr);
    session_.reset();
    runtime_.reset();
    peer_.reset();
    process_.reset();
    std::filesystem::remove_all(root_);
  }
  void UsePeerInProcess() {
    std::string error;
    peer_ = WebRtcPeer::Create([this](std::string text) { signaling_.FromPeer(text); }, {}, &error);
    ASSERT_NE(peer_, nullptr) << error;
    to_peer_ = [this](const std::string& text) { peer_->OnText(text); };
  }
  // Tests that do not look at the picture's size use a smaller one.
  void UsePeerProcess(std::string size = "", std::vector<std::string> options = {}) {
    process_ = std::make_unique<PeerProcess>([this](const std::string& line) { signaling_.FromPeer(line); },
                                             std::move(size), std::move(options));
    ASSERT_TRUE(process_->Running());
    to_peer_ = [this](const std::string& text) { process_->Send(text); };
  }
  void StartSession(SessionRecorder& recorder) {
    if (!runtime_) runtime_ = CreateRuntime(LoopbackConfig());
    ASSERT_EQ(runtime_->StatusText(), "webrtc_gn_modular");
    recorder.on_candidate = [this](const IceCandidate& candidate) {
      to_peer_(BuildCandidateMessage(candidate).dump());
    };
    session_ = runtime_->CreateSession(WatchAndControl(), &recorder);
    session_->SetVideoSink(&recorder);
    signaling_.Attach(session_.get());
    session_->Start();
    ASSERT_TRUE(recorder.WaitFor(5s, [&] { return recorder.offer.has_value(); }));
    to_peer_(BuildOfferMessage(*recorder.offer).dump());
  }
  void StartSession() { StartSession(recorder_); }

  std::filesystem::path root_;
  Signaling signaling_;
  std::unique_ptr<WebRtcPeer> peer_;
  std::unique_ptr<PeerProcess> process_;
  std::function<void(const std::string&)> to_peer_;
  std::unique_ptr<Runtime> runtime_;
  SessionRecorder recorder_;
  std::unique_ptr<Session> session_;
};

}  // namespace vykrtc::testing
