#include "bench/loopback_data_channel_pair.h"

#include <api/audio_codecs/builtin_audio_decoder_factory.h>
#include <api/audio_codecs/builtin_audio_encoder_factory.h>
#include <api/create_peerconnection_factory.h>
#include <api/data_channel_interface.h>
#include <api/jsep.h>
#include <api/peer_connection_interface.h>
#include <api/set_local_description_observer_interface.h>
#include <api/set_remote_description_observer_interface.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <p2p/base/basic_packet_socket_factory.h>
#include <p2p/client/basic_port_allocator.h>
#include <rtc_base/fake_network.h>
#include <rtc_base/ssl_adapter.h>
#include <rtc_base/thread.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/vykrtc/peer_process.h"

namespace velmora::bench {
namespace {

// One side's candidates on their way to the other side, as a session
// trickles them: held until the other side has the description they belong
// to, then handed over as they come.
class CandidateRelay {
 public:
  void SetTarget(webrtc::PeerConnectionInterface* target) {
    deliver_ = [target](const webrtc::IceCandidateInterface& candidate) { target->AddIceCandidate(&candidate); };
  }
  void SetTarget(std::function<void(const webrtc::IceCandidateInterface&)> deliver) { deliver_ = std::move(deliver); }
  void Send(const webrtc::IceCandidateInterface& candidate) {
    std::string sdp;
    if (!candidate.ToString(&sdp)) return;
    std::unique_ptr<webrtc::IceCandidateInterface> copy(
        webrtc::CreateIceCandidate(candidate.sdp_mid(), candidate.sdp_mline_index(), sdp, nullptr));
    if (!copy) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!remote_set_) {
        held_.push_back(std::move(copy));
        return;
      }
    }
    deliver_(*copy);
  }
  // The target has its remote description: what was held goes now. The
  // candidates are added outside the lock, which the signaling thread takes
  // to send more.
  void RemoteDescriptionSet() {
    std::vector<std::unique_ptr<webrtc::IceCandidateInterface>> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      remote_set_ = true;
      held.swap(held_);
    }
    for (const auto& candidate : held) deliver_(*candidate);
  }

 private:
  std::function<void(const webrtc::IceCandidateInterface&)> deliver_;
  std::mutex mutex_;
  bool remote_set_ = false;
  std::vector<std::unique_ptr<webrtc::IceCandidateInterface>> held_;
};

class PeerObserver : public webrtc::PeerConnectionObserver {
 public:
  CandidateRelay to_other_side;
  rtc::scoped_refptr<webrtc::DataChannelInterface> remote_channel;
  std::promise<void> remote_channel_ready;

  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override {
    remote_channel = channel;
    remote_channel_ready.set_value();
  }
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override {
    if (candidate != nullptr) to_other_side.Send(*candidate);
  }
};

class CreateObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  std::promise<std::unique_ptr<webrtc::SessionDescriptionInterface>> result;
  void OnSuccess(webrtc::SessionDescriptionInterface* description) override {
    result.set_value(std::unique_ptr<webrtc::SessionDescriptionInterface>(description));
  }
  void OnFailure(webrtc::RTCError) override { result.set_value(nullptr); }
};

class SetLocalObserver : public webrtc::SetLocalDescriptionObserverInterface {
 public:
  std::promise<bool> result;
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { result.set_value(error.ok()); }
};

class SetRemoteObserver : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  std::promise<bool> result;
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { result.set_value(error.ok()); }
};

// Echoes every text on the far side; signals each message on the near side.
class ChannelObserver : public webrtc::DataChannelObserver {
 public:
  ChannelObserver(rtc::scoped_refptr<webrtc::DataChannelInterface> channel, bool echo)
      : channel_(std::move(channel)), echo_(echo) {
    channel_->RegisterObserver(this);
  }
  ~ChannelObserver() override { channel_->UnregisterObserver(); }

  void OnStateChange() override {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = channel_->state() == webrtc::DataChannelInterface::kOpen;
    changed_.notify_all();
  }
  void OnMessage(const webrtc::DataBuffer& buffer) override {
    if (echo_) {
      channel_->Send(buffer);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++received_;
    changed_.notify_all();
  }

  bool WaitOpen(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return open_ || channel_->state() == webrtc::DataChannelInterface::kOpen; });
  }
  // Sends and waits for the next received message.
  bool SendAndWait(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t before = received_;
    lock.unlock();
    if (!channel_->Send(webrtc::DataBuffer(text))) return false;
    lock.lock();
    return changed_.wait_for(lock, limit, [&] { return received_ > before; });
  }

 private:
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel_;
  const bool echo_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  uint64_t received_ = 0;
};

struct Peer {
  PeerObserver observer;
  std::unique_ptr<rtc::FakeNetworkManager> network;
  std::unique_ptr<rtc::BasicPacketSocketFactory> sockets;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection;
};

template <typename T>
T Await(std::future<T>& future, std::chrono::milliseconds limit, const char* what) {
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error(std::string(what) + " timed out");
  return future.get();
}

}  // namespace

class LoopbackDataChannelPair::State {
 public:
  std::unique_ptr<rtc::Thread> network_thread = rtc::Thread::CreateWithSocketServer();
  std::unique_ptr<rtc::Thread> worker_thread = rtc::Thread::Create();
  std::unique_ptr<rtc::Thread> signaling_thread = rtc::Thread::Create();
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
  Peer near;
  Peer far;
  // The far end when it is the peer process; its lines arrive on its reader.
  std::unique_ptr<vykrtc::testing::PeerProcess> process;
  CandidateRelay from_process;
  std::mutex answer_mutex;
  std::condition_variable answer_arrived;
  std::string answer_sdp;
  std::unique_ptr<ChannelObserver> near_channel;
  std::unique_ptr<ChannelObserver> far_channel;

  ~State() {
    near_channel.reset();
    far_channel.reset();
    process.reset();
    if (near.connection) near.connection->Close();
    if (far.connection) far.connection->Close();
    near.connection = nullptr;
    far.connection = nullptr;
    near.observer.remote_channel = nullptr;
    far.observer.remote_channel = nullptr;
    factory = nullptr;
  }

  void MakePeer(Peer& peer) {
    webrtc::PeerConnectionInterface::RTCConfiguration config;
    config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    webrtc::PeerConnectionDependencies dependencies(&peer.observer);
    peer.network = std::make_unique<rtc::FakeNetworkManager>();
    peer.network->AddInterface(rtc::SocketAddress("127.0.0.1", 0), "lo", rtc::ADAPTER_TYPE_LOOPBACK);
    peer.sockets = std::make_unique<rtc::BasicPacketSocketFactory>(network_thread->socketserver());
    auto allocator = std::make_unique<cricket::BasicPortAllocator>(peer.network.get(), peer.sockets.get());
    allocator->SetNetworkIgnoreMask(0);
    allocator->set_flags(cricket::PORTALLOCATOR_DISABLE_TCP | cricket::PORTALLOCATOR_DISABLE_STUN |
                         cricket::PORTALLOCATOR_DISABLE_RELAY);
    dependencies.allocator = std::move(allocator);
    auto created = factory->CreatePeerConnectionOrError(config, std::move(dependencies));
    if (!created.ok()) throw std::runtime_error(std::string("CreatePeerConnection: ") + created.error().message());
    peer.connection = created.MoveValue();
  }
};

namespace {

std::unique_ptr<webrtc::SessionDescriptionInterface> Describe(webrtc::PeerConnectionInterface& connection,
                                                               bool offer, std::chrono::milliseconds limit) {
  auto observer = rtc::make_ref_counted<CreateObserver>();
  auto future = observer->result.get_future();
  if (offer) {
    connection.CreateOffer(observer.get(), webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  } else {
    connection.CreateAnswer(observer.get(), webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  }
  auto description = Await(future, limit, "create description");
  if (!description) throw std::runtime_error("create description failed");
  return description;
}

void SetLocal(webrtc::PeerConnectionInterface& connection, std::unique_ptr<webrtc::SessionDescriptionInterface> d,
              std::chrono::milliseconds limit) {
  auto observer = rtc::make_ref_counted<SetLocalObserver>();
  auto future = observer->result.get_future();
  connection.SetLocalDescription(std::move(d), observer);
  if (!Await(future, limit, "set local description")) throw std::runtime_error("set local description failed");
}

void SetRemote(webrtc::PeerConnectionInterface& connection, const webrtc::SessionDescriptionInterface& d,
               std::chrono::milliseconds limit) {
  std::string sdp;
  d.ToString(&sdp);
  webrtc::SdpParseError error;
  auto copy = webrtc::CreateSessionDescription(d.GetType(), sdp, &error);
  if (!copy) throw std::runtime_error("parse description: " + error.description);
  auto observer = rtc::make_ref_counted<SetRemoteObserver>();
  auto future = observer->result.get_future();
  connection.SetRemoteDescription(std::move(copy), observer);
  if (!Await(future, limit, "set remote description")) throw std::runtime_error("set remote description failed");
}

}  // namespace

namespace {

void StartFactory(LoopbackDataChannelPair::State& state) {
  static std::once_flag ssl_once;
  std::call_once(ssl_once, [] { rtc::InitializeSSL(); });
  state.network_thread->Start();
  state.worker_thread->Start();
  state.signaling_thread->Start();
  state.factory = webrtc::CreatePeerConnectionFactory(
      state.network_thread.get(), state.worker_thread.get(), state.signaling_thread.get(), nullptr,
      webrtc::CreateBuiltinAudioEncoderFactory(), webrtc::CreateBuiltinAudioDecoderFactory(),
      webrtc::CreateBuiltinVideoEncoderFactory(), webrtc::CreateBuiltinVideoDecoderFactory(), nullptr, nullptr);
  if (!state.factory) throw std::runtime_error("CreatePeerConnectionFactory failed");
  webrtc::PeerConnectionFactoryInterface::Options options;
  options.network_ignore_mask = 0;
  state.factory->SetOptions(options);
}

}  // namespace

std::unique_ptr<LoopbackDataChannelPair> LoopbackDataChannelPair::Connect(std::chrono::milliseconds limit) {
  std::unique_ptr<LoopbackDataChannelPair> pair(new LoopbackDataChannelPair());
  pair->state_ = std::make_unique<State>();
  State& state = *pair->state_;
  StartFactory(state);
  state.MakePeer(state.near);
  state.MakePeer(state.far);

  webrtc::DataChannelInit init;  // ordered and reliable, like "control"
  auto channel = state.near.connection->CreateDataChannelOrError("control", &init);
  if (!channel.ok()) throw std::runtime_error("CreateDataChannel failed");
  state.near_channel = std::make_unique<ChannelObserver>(channel.MoveValue(), /*echo=*/false);

  // Descriptions go at once and candidates trickle after them, as in a
  // session: no side waits for its gathering to finish.
  state.near.observer.to_other_side.SetTarget(state.far.connection.get());
  state.far.observer.to_other_side.SetTarget(state.near.connection.get());
  SetLocal(*state.near.connection, Describe(*state.near.connection, true, limit), limit);
  SetRemote(*state.far.connection, *state.near.connection->local_description(), limit);
  state.near.observer.to_other_side.RemoteDescriptionSet();
  SetLocal(*state.far.connection, Describe(*state.far.connection, false, limit), limit);
  SetRemote(*state.near.connection, *state.far.connection->local_description(), limit);
  state.far.observer.to_other_side.RemoteDescriptionSet();

  auto remote_ready = state.far.observer.remote_channel_ready.get_future();
  Await(remote_ready, limit, "remote data channel");
  state.far_channel = std::make_unique<ChannelObserver>(state.far.observer.remote_channel, /*echo=*/true);
  if (!state.near_channel->WaitOpen(limit)) throw std::runtime_error("data channel did not open");
  return pair;
}

std::unique_ptr<LoopbackDataChannelPair> LoopbackDataChannelPair::ConnectToPeerProcess(
    std::chrono::milliseconds limit) {
  std::unique_ptr<LoopbackDataChannelPair> pair(new LoopbackDataChannelPair());
  pair->state_ = std::make_unique<State>();
  State& state = *pair->state_;
  StartFactory(state);
  state.MakePeer(state.near);
  webrtc::DataChannelInit init;
  auto channel = state.near.connection->CreateDataChannelOrError("control", &init);
  if (!channel.ok()) throw std::runtime_error("CreateDataChannel failed");
  state.near_channel = std::make_unique<ChannelObserver>(channel.MoveValue(), /*echo=*/false);

  State* raw = &state;
  state.from_process.SetTarget(state.near.connection.get());
  state.process = std::make_unique<vykrtc::testing::PeerProcess>([raw](const std::string& line) {
    const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object()) return;
    const std::string type = message.value("type", "");
    if (type == "answer") {
      std::lock_guard<std::mutex> lock(raw->answer_mutex);
      raw->answer_sdp = message.value("answer", nlohmann::json::object()).value("sdp", "");
      raw->answer_arrived.notify_all();
    } else if (type == "candidate") {
      const nlohmann::json c = message.value("candidate", nlohmann::json::object());
      std::unique_ptr<webrtc::IceCandidateInterface> candidate(webrtc::CreateIceCandidate(
          c.value("sdpMid", ""), c.value("sdpMLineIndex", 0), c.value("candidate", ""), nullptr));
      if (candidate) raw->from_process.Send(*candidate);
    }
  });
  if (!state.process->Running()) throw std::runtime_error("peer process did not start");
  state.near.observer.to_other_side.SetTarget([raw](const webrtc::IceCandidateInterface& candidate) {
    std::string sdp;
    candidate.ToString(&sdp);
    raw->process->Send(nlohmann::json{{"type", "candidate"},
                                      {"candidate",
                                       {{"candidate", sdp},
                                        {"sdpMid", candidate.sdp_mid()},
                                        {"sdpMLineIndex", candidate.sdp_mline_index()}}}}
                           .dump());
  });

  SetLocal(*state.near.connection, Describe(*state.near.connection, true, limit), limit);
  std::string offer;
  state.near.connection->local_description()->ToString(&offer);
  state.process->Send(nlohmann::json{{"type", "offer"}, {"offer", {{"type", "offer"}, {"sdp", offer}}}}.dump());
  state.near.observer.to_other_side.RemoteDescriptionSet();
  std::string answer;
  {
    std::unique_lock<std::mutex> lock(state.answer_mutex);
    if (!state.answer_arrived.wait_for(lock, limit, [&] { return !state.answer_sdp.empty(); })) {
      throw std::runtime_error("no answer from the peer process");
    }
    answer = state.answer_sdp;
  }
  webrtc::SdpParseError error;
  auto description = webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, answer, &error);
  if (!description) throw std::runtime_error("parse answer: " + error.description);
  SetRemote(*state.near.connection, *description, limit);
  state.from_process.RemoteDescriptionSet();
  if (!state.near_channel->WaitOpen(limit)) throw std::runtime_error("data channel did not open");
  return pair;
}

LoopbackDataChannelPair::~LoopbackDataChannelPair() = default;

std::chrono::nanoseconds LoopbackDataChannelPair::RoundTrip(const std::string& text, std::chrono::milliseconds limit) {
  const auto begin = std::chrono::steady_clock::now();
  if (!state_->near_channel->SendAndWait(text, limit)) return std::chrono::nanoseconds(-1);
  return std::chrono::steady_clock::now() - begin;
}

std::chrono::nanoseconds LoopbackDataChannelPair::CloseNear() {
  const auto begin = std::chrono::steady_clock::now();
  if (state_->near.connection) state_->near.connection->Close();
  return std::chrono::steady_clock::now() - begin;
}

}  // namespace velmora::bench
