// A media session receiving 720x1280 at 30 fps from the local service's
// independent peer (in a process of its own), which loses a share of its RTP
// packets at random before its retransmission store, so that no NACK can
// repair them: frames presented over frames encoded and the longest freeze,
// beside the best case computed from the sender's own record of what it lost
// (each loss costing every picture up to the first key frame sent whole after
// it). Figures in stream time (RTP timestamps), over the run after the first
// picture.
#include <benchmark/benchmark.h>


#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/vykrtc/peer_process.h"
#include "vykrtc/runtime.h"
#include "vykrtc/signaling_messages.h"

namespace {

using namespace std::chrono_literals;

// Forwards the peer's answer and candidates, keeps its reports and counts
// what the session presents.
class Receiver : public vykrtc::SessionObserver, public vykrtc::VideoSink {
 public:
  std::function<void(const vykrtc::IceCandidate&)> on_candidate;
  std::function<void(const vykrtc::SessionDescription&)> on_offer;

  void Attach(vykrtc::Session* session) {
    std::lock_guard lock(mutex_);
    session_ = session;
  }
  void FromPeer(const std::string& text) {
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    const std::string type = message.value("type", "");
    std::lock_guard lock(mutex_);
    if (type == "answer" && session_ != nullptr) {
      if (auto answer = vykrtc::ParseAnswerMessage(message)) session_->SetRemoteDescription(*answer);
    } else if (type == "candidate" && session_ != nullptr) {
      if (auto candidate = vykrtc::ParseCandidateMessage(message)) session_->AddRemoteIceCandidate(*candidate);
    } else if (type == "peer_sent") {
      sent_ = message["pictures"];
      changed_.notify_all();
    }
  }
  nlohmann::json AskSent(vykrtc::testing::PeerProcess& process) {
    {
      std::lock_guard lock(mutex_);
      sent_ = nullptr;
    }
    process.Send("sent");
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return !sent_.is_null(); });
    return sent_;
  }
  bool WaitForFrame(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !presented_.empty(); });
  }
  std::vector<uint32_t> Presented() {
    std::lock_guard lock(mutex_);
    return presented_;
  }

  void OnLocalDescription(const vykrtc::SessionDescription& description) override {
    if (on_offer) on_offer(description);
  }
  void OnLocalIceCandidate(const vykrtc::IceCandidate& candidate) override {
    if (on_candidate) on_candidate(candidate);
  }
  void OnControlChannelStateChanged(bool) override {}
  void OnControlMessage(std::string_view) override {}
  void OnConnectionStateChanged(bool) override {}
  void OnError(std::string_view) override {}
  void OnFirstFrame() override {}
  void OnFrameGeometryChanged(const vykrtc::VideoFrameGeometry&) override {}
  void OnDecodedFrame(const vykrtc::DecodedVideoFrame& frame) override {
    std::lock_guard lock(mutex_);
    presented_.push_back(frame.rtp_timestamp);
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  vykrtc::Session* session_ = nullptr;
  nlohmann::json sent_;
  std::vector<uint32_t> presented_;
};

struct SentPicture {
  uint32_t timestamp = 0;
  bool key = false;
  int packets = 0;
  int dropped = 0;
};

// The share of `timestamps` (in sending order) among the sent ones, and the
// longest stretch of stream time without one, in milliseconds.
struct Outcome {
  double ratio = 0;
  double longest_freeze_ms = 0;
};

Outcome Measure(const std::vector<SentPicture>& sent, const std::set<uint32_t>& shown) {
  Outcome outcome;
  if (sent.empty()) return outcome;
  int count = 0;
  uint32_t last = sent.front().timestamp;
  for (const SentPicture& picture : sent) {
    if (shown.count(picture.timestamp) == 0) continue;
    ++count;
    outcome.longest_freeze_ms =
        std::max(outcome.longest_freeze_ms, static_cast<int32_t>(picture.timestamp - last) / 90.0);
    last = picture.timestamp;
  }
  outcome.longest_freeze_ms =
      std::max(outcome.longest_freeze_ms, static_cast<int32_t>(sent.back().timestamp - last) / 90.0);
  outcome.ratio = static_cast<double>(count) / static_cast<double>(sent.size());
  return outcome;
}

void BM_PictureThroughLoss(benchmark::State& state) {
  const double loss_percent = static_cast<double>(state.range(0));
  const auto duration = std::chrono::seconds(state.range(1));
  const auto root = std::filesystem::temp_directory_path() / ("keyframe_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "logs");
  ::setenv("VELMORA_NATIVE_ROOT", root.c_str(), 1);
  for (auto _ : state) {
    Receiver receiver;
    std::vector<std::string> options;  // --loss=0 too: the record is wanted
    options.push_back("--loss=" + std::to_string(loss_percent) + ":7");
    vykrtc::testing::PeerProcess peer([&](const std::string& line) { receiver.FromPeer(line); }, "720x1280",
                                      options);
    if (!peer.Running()) return state.SkipWithError("peer did not start");
    vykrtc::RuntimeConfig config;
    config.profile = "interactive";
    config.loopback_only = true;
    auto runtime = vykrtc::CreateRuntime(config);
    receiver.on_candidate = [&](const vykrtc::IceCandidate& candidate) {
      peer.Send(vykrtc::BuildCandidateMessage(candidate).dump());
    };
    receiver.on_offer = [&](const vykrtc::SessionDescription& offer) {
      peer.Send(vykrtc::BuildOfferMessage(offer).dump());
    };
    vykrtc::SessionConfig session_config;
    session_config.watch = true;
    session_config.control = true;
    session_config.preferred_video_codec = "H265";
    auto session = runtime->CreateSession(session_config, &receiver);
    session->SetVideoSink(&receiver);
    receiver.Attach(session.get());
    session->Start();
    if (!receiver.WaitForFrame(30s)) return state.SkipWithError("no first picture");
    std::this_thread::sleep_for(duration);
    const nlohmann::json sent_json = receiver.AskSent(peer);
    std::this_thread::sleep_for(500ms);  // the last pictures sent reach the sink
    const std::vector<uint32_t> presented = receiver.Presented();
    const uint32_t requests = session->GetStats().keyframe_requests;
    receiver.Attach(nullptr);
    session->Close();
    session.reset();
    runtime.reset();
    if (!sent_json.is_array() || presented.empty()) return state.SkipWithError("no record from the peer");

    // From the first picture presented to the last one sent.
    std::vector<SentPicture> sent;
    bool started = false;
    for (const auto& entry : sent_json) {
      SentPicture picture{entry[0].get<uint32_t>(), entry[1].get<int>() != 0, entry[2].get<int>(),
                          entry[3].get<int>()};
      started = started || picture.timestamp == presented.front();
      if (started) sent.push_back(picture);
    }
    if (sent.empty()) return state.SkipWithError("first picture not in the sender's record");
    const std::set<uint32_t> shown(presented.begin(), presented.end());
    std::set<uint32_t> best;
    bool broken = false;
    int p_packets = 0;
    int p_frames = 0;
    int keys = 0;
    for (const SentPicture& picture : sent) {
      if (picture.dropped > 0) {
        broken = true;
      } else if (picture.key) {
        broken = false;
      }
      if (!broken) best.insert(picture.timestamp);
      keys += picture.key ? 1 : 0;
      if (!picture.key) {
        p_packets += picture.packets;
        ++p_frames;
      }
    }
    const Outcome got = Measure(sent, shown);
    const Outcome ideal = Measure(sent, best);
    state.SetIterationTime(got.longest_freeze_ms / 1000.0);
    state.counters["presented_over_encoded"] = got.ratio;
    state.counters["longest_freeze_ms"] = got.longest_freeze_ms;
    state.counters["ideal_presented_over_encoded"] = ideal.ratio;
    state.counters["ideal_longest_freeze_ms"] = ideal.longest_freeze_ms;
    state.counters["pictures_encoded"] = static_cast<double>(sent.size());
    state.counters["key_frames_sent"] = keys;
    state.counters["packets_per_p_frame"] = p_frames > 0 ? static_cast<double>(p_packets) / p_frames : 0;
    state.counters["keyframe_requests"] = requests;
  }
  std::filesystem::remove_all(root);
}

// Loss in per cent, seconds measured.
BENCHMARK(BM_PictureThroughLoss)
    ->Args({0, 30})
    ->Args({2, 30})
    ->Args({5, 30})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
