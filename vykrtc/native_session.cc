/*
 * Builds a peer connection, makes an offer and follows the remote track, candidates and key-frame
 * requests. Start creates the connection first, then the control channel and the video
 * transceiver, and asks for the offer last, so that it describes both. The engine's results come
 * back through small observers that lock the shared link and call the session; a created offer
 * goes to SetLocalDescription, and only its success hands the text to the application. The
 * connection, track and statistics change under mutex_, while calls into the engine or the
 * application are made after it is released, on references copied out of it.
 */
#include "vykrtc/native_session.h"

#include <absl/strings/match.h>
#include <api/field_trials.h>
#include <p2p/base/basic_packet_socket_factory.h>
#include <p2p/client/basic_port_allocator.h>

#include <algorithm>

namespace vykrtc::internal {

NativeSession::NativeSession(std::shared_ptr<RuntimeState> runtime_state, RuntimeConfig runtime_config,
                             SessionConfig config, SessionObserver* observer)
    : runtime_state_(std::move(runtime_state)),
      runtime_config_(std::move(runtime_config)),
      config_(std::move(config)),
      observer_(observer),
      link_(std::make_shared<SessionLink>()),
      stats_state_(std::make_shared<StatsCallbackState>()) {
  link_->session = this;
  // Registered for the session's whole life, not for each Start; the destructor takes the same
  // facts object out again after Close.
  if (runtime_state_) runtime_state_->h265_streams->Add(h265_facts_);
  WatchLostPictures();
  std::lock_guard lock(stats_state_->mutex);
  stats_state_->session = this;
}

NativeSession::~NativeSession() {
  Close();
  if (runtime_state_) runtime_state_->h265_streams->Remove(h265_facts_.get());
}

std::string_view NativeSession::RuntimeStatusText() const {
  return runtime_state_ ? std::string_view(runtime_state_->status_text) : std::string_view("stub");
}

void NativeSession::ReportError(const std::string& text) {
  // An empty text is dropped, so the application gets no error callback without a message.
  if (observer_ != nullptr && !text.empty()) observer_->OnError(text);
}

void NativeSession::Log(std::string_view line) {
  if (observer_ != nullptr) observer_->OnSessionLog(line);
}

void NativeSession::Start() {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || started_) return;
    // Set before the connection exists, so that two threads in Start cannot both build one. It
    // stays set on the error returns below: calling Start again does not retry.
    started_ = true;
    remote_description_applied_ = false;
    stats_ = {};
    last_stats_request_ = 0;
    last_frame_geometry_.reset();
  }
  // Outside mutex_, since the watch has a lock of its own. The round trip and the request times
  // are forgotten along with the pictures; the handler set in the constructor stays.
  h265_facts_->lost_pictures().Reset();
  if (!runtime_state_) {
    ReportError("vykrtc runtime state is unavailable.");
    return;
  }
  if (!runtime_state_->native_factory_ready || !runtime_state_->peer_connection_factory) {
    ReportError("vykrtc runtime did not finish native factory initialization.");
    return;
  }
  webrtc::PeerConnectionInterface::RTCConfiguration configuration(
      webrtc::PeerConnectionInterface::RTCConfigurationType::kAggressive);
  // kRelay limits ICE to relayed candidates, so a session forced to it can connect only with a
  // relay server to go through.
  configuration.type = runtime_config_.force_relay ? webrtc::PeerConnectionInterface::kRelay
                                                   : webrtc::PeerConnectionInterface::kAll;
  configuration.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  configuration.enable_implicit_rollback = true;
  configuration.media_config.video.suspend_below_min_bitrate = false;
  configuration.media_config.video.enable_prerenderer_smoothing = false;
  for (const IceServer& server : config_.ice_servers) {
    // An entry without URLs names no server, so it is left out instead of being passed on.
    if (server.urls.empty()) continue;
    webrtc::PeerConnectionInterface::IceServer ice_server;
    ice_server.urls = server.urls;
    ice_server.username = server.username;
    ice_server.password = server.credential;
    configuration.servers.push_back(ice_server);
  }
  webrtc::PeerConnectionDependencies dependencies(this);
  // The trials go into this connection's dependencies, not into the process-wide trial string, so
  // sessions with another profile are unaffected.
  if (runtime_config_.profile == "interactive") {
    dependencies.trials = webrtc::FieldTrials::CreateNoGlobal(kInteractiveFieldTrials);
  }
  if (runtime_config_.loopback_only) {
    auto allocator = std::make_unique<cricket::BasicPortAllocator>(runtime_state_->loopback_network_manager.get(),
                                                                   runtime_state_->loopback_socket_factory.get());
    // The engine's default mask leaves out loopback adapters; clearing it lets the allocator
    // gather on them.
    allocator->SetNetworkIgnoreMask(0);
    allocator->set_flags(cricket::PORTALLOCATOR_DISABLE_TCP | cricket::PORTALLOCATOR_DISABLE_STUN);
    dependencies.allocator = std::move(allocator);
  }
  auto created = runtime_state_->peer_connection_factory->CreatePeerConnectionOrError(configuration,
                                                                                      std::move(dependencies));
  if (!created.ok()) {
    ReportError(std::string("CreatePeerConnection failed: ") + created.error().message());
    return;
  }
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection = created.MoveValue();
  {
    // Must be stored before the offer is asked for: OnOfferCreated takes the connection from this
    // member and gives up when it is empty.
    std::lock_guard lock(mutex_);
    peer_connection_ = peer_connection;
  }
  if (config_.control) {
    webrtc::DataChannelInit init;
    // Without a channel at this point the offer would have no data section, and opening one later
    // would need another negotiation.
    auto channel = peer_connection->CreateDataChannelOrError("control", &init);
    if (!channel.ok()) {
      ReportError(std::string("CreateDataChannel failed: ") + channel.error().message());
      return;
    }
    AttachControlChannel(channel.MoveValue());
  }
  // With watch on and no_video off, one receive-only transceiver is added; in the other cases this
  // side offers no video at all.
  const bool video = config_.watch && !config_.no_video;
  if (video) {
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kRecvOnly;
    auto transceiver = peer_connection->AddTransceiver(cricket::MEDIA_TYPE_VIDEO, init);
    if (!transceiver.ok()) {
      ReportError(std::string("AddTransceiver(video) failed: ") + transceiver.error().message());
      return;
    }
    if (!ApplyVideoCodecPreference(transceiver.value(), config_.preferred_video_codec)) return;
  }
  webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
  // In Unified Plan a 1 adds a receiving transceiver only when there is none yet, so the one made
  // above is not doubled.
  options.offer_to_receive_video = video ? 1 : 0;
  options.offer_to_receive_audio = 0;
  auto observer = rtc::make_ref_counted<CreateOfferObserver>(link_);
  {
    std::lock_guard lock(mutex_);
    // Stored before CreateOffer, whose result may come on another thread at once; OnOfferCreated
    // or OnOfferFailed removes the entry again.
    offer_observers_.push_back(observer);
  }
  peer_connection->CreateOffer(observer.get(), options);
}

// Moves the wanted codec's entries to the front and keeps the rest behind them in the engine's
// order, so the others can still be negotiated: VP8, H264, H265 with codec "h265" becomes H265,
// VP8, H264. An empty codec, or a missing transceiver or factory, leaves the order alone and
// counts as success. False means that the error has already been reported, and Start just stops.
bool NativeSession::ApplyVideoCodecPreference(
    const rtc::scoped_refptr<webrtc::RtpTransceiverInterface>& transceiver, const std::string& codec) {
  if (!transceiver || codec.empty() || !runtime_state_ || !runtime_state_->peer_connection_factory) return true;
  const webrtc::RtpCapabilities capabilities =
      runtime_state_->peer_connection_factory->GetRtpReceiverCapabilities(cricket::MEDIA_TYPE_VIDEO);
  std::vector<webrtc::RtpCodecCapability> preferred;
  std::vector<webrtc::RtpCodecCapability> others;
  std::string names;
  for (const auto& capability : capabilities.codecs) {
    names += (names.empty() ? "" : ",") + capability.name;
    (absl::EqualsIgnoreCase(capability.name, codec) ? preferred : others).push_back(capability);
  }
  // A codec the receiver lacks fails the start instead of falling back to another one. The message
  // lists the names gathered in the loop, to show what could have been asked for.
  if (preferred.empty()) {
    ReportError("Preferred video codec '" + codec + "' unavailable in receiver capabilities. codecs=" + names);
    return false;
  }
  preferred.insert(preferred.end(), others.begin(), others.end());
  const webrtc::RTCError error = transceiver->SetCodecPreferences(preferred);
  if (!error.ok()) {
    ReportError("SetCodecPreferences(" + codec + ") failed: " + error.message());
    return false;
  }
  return true;
}

void CreateOfferObserver::OnSuccess(webrtc::SessionDescriptionInterface* description) {
  // The engine hands over ownership here. Taken before the session is looked up, the description
  // is freed even when there is no session left.
  std::unique_ptr<webrtc::SessionDescriptionInterface> owned(description);
  // Held through the whole session call, so that no other thread holding this lock can clear the
  // session pointer while the call runs.
  std::lock_guard lock(link_->mutex);
  if (link_->session != nullptr) link_->session->OnOfferCreated(this, std::move(owned));
}

void CreateOfferObserver::OnFailure(webrtc::RTCError error) {
  std::lock_guard lock(link_->mutex);
  if (link_->session != nullptr) link_->session->OnOfferFailed(this, error.message());
}

void SetDescriptionObserver::OnSuccess() {
  std::lock_guard lock(link_->mutex);
  if (link_->session != nullptr) link_->session->OnDescriptionSet(this, label_, description_);
}

void SetDescriptionObserver::OnFailure(webrtc::RTCError error) {
  std::lock_guard lock(link_->mutex);
  if (link_->session != nullptr) link_->session->OnDescriptionFailed(this, label_, error.message());
}

namespace {
// Compares addresses; an observer that is not in the list leaves it unchanged.
template <typename T>
void RemoveObserver(std::vector<rtc::scoped_refptr<T>>& list, T* observer) {
  list.erase(std::remove_if(list.begin(), list.end(), [observer](const auto& item) { return item.get() == observer; }),
             list.end());
}
}  // namespace

void NativeSession::OnOfferCreated(CreateOfferObserver* observer,
                                   std::unique_ptr<webrtc::SessionDescriptionInterface> offer) {
  // Keeps the observer, whose OnSuccess is still on the stack, from being destroyed when its entry
  // leaves the list.
  rtc::scoped_refptr<CreateOfferObserver> keep(observer);
  {
    std::lock_guard lock(mutex_);
    RemoveObserver(offer_observers_, observer);
  }
  if (!offer) {
    ReportError("CreateOffer returned a null SDP.");
    return;
  }
  // Turned into text while the offer is still ours. The text travels inside the next observer and
  // reaches the application only once the engine has accepted the description.
  SessionDescription serialized;
  std::string error;
  if (!SerializeSessionDescription(offer.get(), &serialized, &error)) {
    ReportError("failed to serialize local offer: " + error);
    return;
  }
  auto set_observer = rtc::make_ref_counted<SetDescriptionObserver>(link_, "local offer", serialized);
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection;
  {
    std::lock_guard lock(mutex_);
    // The session may have closed while the offer was being made; the unique_ptr then frees the
    // offer on return.
    if (closed_ || !peer_connection_) return;
    description_observers_.push_back(set_observer);
    peer_connection = peer_connection_;
  }
  // The engine owns the description from this call on, hence release(); offer is empty afterwards.
  peer_connection->SetLocalDescription(set_observer.get(), offer.release());
}

void NativeSession::OnOfferFailed(CreateOfferObserver* observer, const std::string& message) {
  rtc::scoped_refptr<CreateOfferObserver> keep(observer);
  {
    std::lock_guard lock(mutex_);
    RemoveObserver(offer_observers_, observer);
  }
  ReportError("CreateOffer failed: " + message);
}

// A description stored in the observer, as for the local offer, is handed to the application. The
// label "remote answer" leads on to OnRemoteAnswerApplied, so it must match the observer's text
// exactly.
void NativeSession::OnDescriptionSet(SetDescriptionObserver* observer, const std::string& label,
                                     const std::optional<SessionDescription>& description) {
  rtc::scoped_refptr<SetDescriptionObserver> keep(observer);
  {
    std::lock_guard lock(mutex_);
    RemoveObserver(description_observers_, observer);
  }
  if (description && observer_ != nullptr) observer_->OnLocalDescription(*description);
  if (label == "remote answer") OnRemoteAnswerApplied();
}

void NativeSession::OnDescriptionFailed(SetDescriptionObserver* observer, const std::string& label,
                                        const std::string& message) {
  rtc::scoped_refptr<SetDescriptionObserver> keep(observer);
  {
    std::lock_guard lock(mutex_);
    RemoveObserver(description_observers_, observer);
  }
  ReportError(label + " failed: " + message);
}

// Both connection callbacks end here and repeats are not filtered, so the application may be told
// the same state several times in a row.
void NativeSession::ReportConnected(bool connected) {
  {
    std::lock_guard lock(mutex_);
    stats_.transport_connected = connected;
  }
  if (observer_ != nullptr) observer_->OnConnectionStateChanged(connected);
}

void NativeSession::OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) {
  // Completed follows Connected when ICE has finished its checks, so both count as connected;
  // Checking, Disconnected, Failed and Closed count as not connected.
  ReportConnected(state == webrtc::PeerConnectionInterface::kIceConnectionConnected ||
                  state == webrtc::PeerConnectionInterface::kIceConnectionCompleted);
}

void NativeSession::OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) {
  using State = webrtc::PeerConnectionInterface::PeerConnectionState;
  // kNew tells nothing yet, and a number above kClosed, the last state of the enum, is no known
  // state; neither is reported. kConnecting is reported, as not connected.
  if (state == State::kNew || static_cast<int>(state) > static_cast<int>(State::kClosed)) return;
  ReportConnected(state == State::kConnected);
}

void NativeSession::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  if (candidate == nullptr) return;
  IceCandidate serialized;
  std::string error;
  if (!SerializeIceCandidate(candidate, &serialized, &error)) {
    ReportError("failed to serialize local ice candidate: " + error);
    return;
  }
  if (observer_ != nullptr) observer_->OnLocalIceCandidate(serialized);
}

void NativeSession::OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  // A channel with any other label is not kept: its reference ends with this call.
  if (channel && channel->label() == "control") AttachControlChannel(std::move(channel));
}

void NativeSession::OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) {
  if (!transceiver) return;
  rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver = transceiver->receiver();
  if (!receiver) return;
  // Asks for no added delay. It comes before the check of the track's kind, so it applies to an
  // audio receiver too.
  receiver->SetJitterBufferMinimumDelay(0.0);
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track = receiver->track();
  if (!track || track->kind() != webrtc::MediaStreamTrackInterface::kVideoKind) return;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> video(static_cast<webrtc::VideoTrackInterface*>(track.get()));
  rtc::scoped_refptr<webrtc::VideoTrackInterface> previous;
  {
    std::lock_guard lock(mutex_);
    // The same track reported again keeps its sink. For a different one the sink leaves the old
    // track before it joins the new one, so frames of the two do not mix.
    if (remote_video_track_ == video) return;
    previous = remote_video_track_;
    remote_video_track_ = video;
  }
  if (previous) previous->RemoveSink(&frame_sink_);
  video->AddOrUpdateSink(&frame_sink_, rtc::VideoSinkWants());
}

// The watch reports on the worker thread from inside the engine's packet
// path; the request goes out as the worker's next task, outside that path,
// and only while the session is still open.
void NativeSession::WatchLostPictures() {
  // The facts object is shared with the depacketizer and can outlive the session. Strong
  // references in its handler would keep the runtime and the link alive with it.
  std::weak_ptr<RuntimeState> runtime_state = runtime_state_;
  std::weak_ptr<SessionLink> weak_link = link_;
  h265_facts_->lost_pictures().SetHandler([runtime_state, weak_link](const KeyFrameRequest& request) {
    const std::shared_ptr<RuntimeState> state = runtime_state.lock();
    if (!state || !state->worker_thread) return;
    // The task copies the request, because the handler's reference ends with the call. The copied
    // reason pointer stays good: the policy stores only string literals in it.
    state->worker_thread->PostTask([weak_link, request] {
      const std::shared_ptr<SessionLink> link = weak_link.lock();
      if (!link) return;
      std::lock_guard lock(link->mutex);
      if (link->session != nullptr) link->session->RequestKeyFrame(request);
    });
  });
}

void NativeSession::RequestKeyFrame(const KeyFrameRequest& request) {
  rtc::scoped_refptr<webrtc::VideoTrackInterface> track;
  {
    std::lock_guard lock(mutex_);
    // A request that finds the session closed or the track gone is neither counted nor logged,
    // although the policy has already taken it as made.
    if (closed_ || !remote_video_track_) return;
    track = remote_video_track_;
    ++stats_.keyframe_requests;
  }
  // The source of a remote track is the receive stream's: this sends the
  // engine's own picture-loss indication, and the engine repeats it until a
  // key frame arrives.
  if (webrtc::VideoTrackSourceInterface* source = track->GetSource()) source->GenerateKeyFrame();
  Log(std::string("keyframe_request reason=") + request.reason +
      " frames_waiting=" + std::to_string(request.frames_waiting));
}

void NativeSession::OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
  if (!receiver) return;
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track = receiver->track();
  if (!track) return;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> removed;
  {
    std::lock_guard lock(mutex_);
    // A removal that comes after OnTrack has put another track in place finds a different pointer
    // here and leaves the new track's state alone.
    if (!remote_video_track_ || remote_video_track_.get() != track.get()) return;
    removed = std::move(remote_video_track_);
    remote_video_track_ = nullptr;
    // The geometry described the removed track and goes in the same locked step, so stats_ does
    // not show a frame size without a stream.
    last_frame_geometry_.reset();
    stats_.frame_geometry.reset();
  }
  // Not under mutex_: the removal waits on the worker thread for a frame
  // delivery under way, and that delivery takes mutex_ in HandleFrame.
  removed->RemoveSink(&frame_sink_);
}

}  // namespace vykrtc::internal
