#include <api/data_channel_interface.h>

#include <string>
#include <thread>

#include "vykrtc/h265_remote_format.h"
#include "vykrtc/native_session.h"

namespace vykrtc::internal {
namespace {
void StoreErrorText(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

bool SendControlText(const rtc::scoped_refptr<webrtc::DataChannelInterface>& channel, std::string_view text,
                     std::string* error) {
  if (text.empty()) {
    StoreErrorText(error, "control payload is empty.");
    return false;
  }
  webrtc::DataBuffer buffer(rtc::CopyOnWriteBuffer(text.data(), text.size()), false);
  if (!channel->Send(buffer)) {
    StoreErrorText(error, "data channel send returned false.");
    return false;
  }
  return true;
}
}  // namespace

std::string FormatSdpParseError(const std::string& message, const webrtc::SdpParseError& error) {
  std::string text = message;
  if (!error.description.empty()) text += ": " + error.description;
  if (!error.line.empty()) text += " [line=" + error.line + "]";
  return text;
}

bool SerializeSessionDescription(const webrtc::SessionDescriptionInterface* description, SessionDescription* out,
                                 std::string* error) {
  if (out == nullptr) {
    StoreErrorText(error, "session description output is null.");
    return false;
  }
  out->type = description->type();
  out->sdp.clear();
  description->ToString(&out->sdp);
  if (out->sdp.empty()) {
    StoreErrorText(error, "serialized session description is empty.");
    return false;
  }
  return true;
}

bool ParseRemoteSessionDescription(const SessionDescription& description,
                                   std::unique_ptr<webrtc::SessionDescriptionInterface>* out, std::string* error) {
  if (out == nullptr) {
    StoreErrorText(error, "remote session description output is null.");
    return false;
  }
  if (description.sdp.empty()) {
    StoreErrorText(error, "remote session description SDP is empty.");
    return false;
  }
  const std::string& type = description.type;
  if (type != "offer" && type != "pranswer" && type != "answer" && type != "rollback") {
    StoreErrorText(error, "unsupported remote session description type: " + type);
    return false;
  }
  webrtc::SdpParseError parse_error;
  *out = webrtc::CreateSessionDescription(*webrtc::SdpTypeFromString(type), description.sdp, &parse_error);
  if (!*out) {
    StoreErrorText(error, FormatSdpParseError("failed to parse remote session description", parse_error));
    return false;
  }
  return true;
}

bool SerializeIceCandidate(const webrtc::IceCandidateInterface* candidate, IceCandidate* out, std::string* error) {
  if (out == nullptr) {
    StoreErrorText(error, "ice candidate output is null.");
    return false;
  }
  out->sdp_mid = candidate->sdp_mid();
  out->sdp_mline_index = candidate->sdp_mline_index();
  out->candidate.clear();
  candidate->ToString(&out->candidate);
  if (out->candidate.empty()) {
    StoreErrorText(error, "serialized ice candidate is empty.");
    return false;
  }
  return true;
}

bool ParseRemoteIceCandidate(const IceCandidate& candidate, std::unique_ptr<webrtc::IceCandidateInterface>* out,
                             std::string* error) {
  if (out == nullptr) {
    StoreErrorText(error, "remote ice candidate output is null.");
    return false;
  }
  if (candidate.candidate.empty()) {
    StoreErrorText(error, "remote ice candidate SDP is empty.");
    return false;
  }
  webrtc::SdpParseError parse_error;
  out->reset(webrtc::CreateIceCandidate(candidate.sdp_mid, candidate.sdp_mline_index, candidate.candidate,
                                        &parse_error));
  if (!*out) {
    StoreErrorText(error, FormatSdpParseError("failed to parse remote ice candidate", parse_error));
    return false;
  }
  return true;
}

void NativeSession::SetRemoteDescription(const SessionDescription& description) {
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection;
  {
    std::lock_guard lock(mutex_);
    remote_description_ = description;
    if (closed_ || !peer_connection_) return;
    peer_connection = peer_connection_;
  }
  std::unique_ptr<webrtc::SessionDescriptionInterface> parsed;
  std::string error;
  if (!ParseRemoteSessionDescription(description, &parsed, &error)) {
    ReportError("SetRemoteDescription parse failed: " + error);
    return;
  }
  auto observer = rtc::make_ref_counted<SetDescriptionObserver>(link_, "remote answer", std::nullopt);
  {
    std::lock_guard lock(mutex_);
    if (closed_ || !peer_connection_) return;
    description_observers_.push_back(observer);
  }
  h265_facts_->Set(ReadH265OutOfBandParameters(*parsed));
  SetRemoteDescriptionOnEngine(peer_connection, observer.get(), std::move(parsed));
}

// The engine makes the receive streams, and with them their depacketizers,
// inside this call; marking this session as served meanwhile tells those
// depacketizers whose stream they carry. The call runs on the signaling
// thread, where the engine would run it anyway, so that no other session's
// call can overlap.
void NativeSession::SetRemoteDescriptionOnEngine(
    const rtc::scoped_refptr<webrtc::PeerConnectionInterface>& peer_connection,
    webrtc::SetSessionDescriptionObserver* observer, std::unique_ptr<webrtc::SessionDescriptionInterface> description) {
  auto apply = [&] {
    H265StreamDirectory::Serving serving(*runtime_state_->h265_streams, h265_facts_);
    peer_connection->SetRemoteDescription(observer, description.release());
  };
  if (rtc::Thread* signaling = runtime_state_->signaling_thread.get()) {
    signaling->BlockingCall(apply);
  } else {
    apply();
  }
}

void NativeSession::OnRemoteAnswerApplied() {
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection;
  std::vector<IceCandidate> queued;
  {
    std::lock_guard lock(mutex_);
    remote_description_applied_ = true;
    peer_connection = peer_connection_;
    queued.swap(pending_remote_candidates_);
  }
  for (const IceCandidate& candidate : queued) ApplyRemoteIceCandidate(peer_connection, candidate);
}

void NativeSession::AddRemoteIceCandidate(const IceCandidate& candidate) {
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || !peer_connection_ || !remote_description_applied_) {
      pending_remote_candidates_.push_back(candidate);
      return;
    }
    peer_connection = peer_connection_;
  }
  ApplyRemoteIceCandidate(peer_connection, candidate);
}

void NativeSession::ApplyRemoteIceCandidate(const rtc::scoped_refptr<webrtc::PeerConnectionInterface>& peer_connection,
                                            const IceCandidate& candidate) {
  if (!peer_connection) {
    std::lock_guard lock(mutex_);
    pending_remote_candidates_.push_back(candidate);
    return;
  }
  std::unique_ptr<webrtc::IceCandidateInterface> parsed;
  std::string error;
  if (!ParseRemoteIceCandidate(candidate, &parsed, &error)) {
    ReportError("AddIceCandidate parse failed: " + error);
    return;
  }
  if (!peer_connection->AddIceCandidate(parsed.get())) ReportError("AddIceCandidate returned false.");
}

void NativeSession::AttachControlChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  rtc::scoped_refptr<webrtc::DataChannelInterface> previous;
  {
    std::lock_guard lock(mutex_);
    previous = control_channel_;
    control_channel_ = channel;
  }
  if (previous && previous != channel) previous->UnregisterObserver();
  if (!channel) return;
  channel->RegisterObserver(this);
  const bool open = channel->state() == webrtc::DataChannelInterface::kOpen;
  {
    std::lock_guard lock(mutex_);
    stats_.control_open = open;
  }
  if (observer_ != nullptr) observer_->OnControlChannelStateChanged(open);
}

void NativeSession::OnStateChange() {
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
  {
    std::lock_guard lock(mutex_);
    channel = control_channel_;
  }
  const bool open = channel && channel->state() == webrtc::DataChannelInterface::kOpen;
  {
    std::lock_guard lock(mutex_);
    stats_.control_open = open;
  }
  if (observer_ != nullptr) observer_->OnControlChannelStateChanged(open);
}

void NativeSession::OnMessage(const webrtc::DataBuffer& buffer) {
  if (buffer.binary || observer_ == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    ++stats_.control_messages_received;
  }
  const std::string text(buffer.data.data<char>(), buffer.data.size());
  observer_->OnControlMessage(text);
}

bool NativeSession::SendControl(std::string_view text) {
  if (text.empty()) return false;
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
  bool in_frame_delivery = false;
  bool reported_open = false;
  {
    std::lock_guard lock(mutex_);
    if (!started_ || closed_ || !config_.control || !control_channel_) return false;
    channel = control_channel_;
    in_frame_delivery = sink_calls_in_flight_ > 0 && sink_thread_ == std::this_thread::get_id();
    reported_open = stats_.control_open;
  }
  rtc::Thread* signaling = runtime_state_ ? runtime_state_->signaling_thread.get() : nullptr;
  if (in_frame_delivery && signaling != nullptr && !signaling->IsCurrent()) {
    // A frame delivery holds the receive stream's lock, which a statistics
    // collection on the signaling thread waits for through the worker
    // thread: waiting here for the signaling thread could never end. The
    // text goes after every call already handed to that thread.
    if (!reported_open) return false;
    signaling->PostTask([channel, link = link_, owned = std::string(text)] {
      if (channel->state() != webrtc::DataChannelInterface::kOpen) return;
      std::string error;
      if (SendControlText(channel, owned, &error)) return;
      std::lock_guard lock(link->mutex);
      if (link->session != nullptr) link->session->ReportError("control channel send failed: " + error);
    });
    return true;
  }
  if (channel->state() != webrtc::DataChannelInterface::kOpen) return false;
  std::string error;
  const bool sent = SendControlText(channel, text, &error);
  if (!sent) ReportError("control channel send failed: " + error);
  return sent;
}

}  // namespace vykrtc::internal
