/*
 * Declares the session together with the observers and the frame sink through which the engine
 * calls it. The observers hold a shared link and not the session itself: they lock the link and go
 * on only while its session pointer is set. The frame sink and the connection refer to the session
 * by plain pointer, so they have to be detached before it is destroyed. Inside the session, mutex_
 * separates members fixed at construction from those that change while it runs. The functions at
 * the end turn engine objects into plain records and back.
 */
#pragma once
// The session implementation on the WebRTC peer connection API.

#include <api/data_channel_interface.h>
#include <api/jsep.h>
#include <api/media_stream_interface.h>
#include <api/peer_connection_interface.h>
#include <api/stats/rtc_stats_collector_callback.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vykrtc/h265_stream_facts.h"
#include "vykrtc/runtime_state.h"
#include "vykrtc/session.h"

namespace vykrtc::internal {

class NativeSession;

// The only path from an engine callback object back to its session. Close
// clears it, so a callback that arrives late finds no session and does
// nothing. Recursive because a callback may close its own session.
struct SessionLink {
  // Taken before NativeSession's mutex_, as the observers do. Code that holds mutex_ must not take
  // this one, or two threads could wait for each other.
  std::recursive_mutex mutex;
  NativeSession* session = nullptr;
};

// The same for statistics deliveries.
struct StatsCallbackState {
  // Not recursive, unlike the link's: a thread that holds it must not come back to it.
  std::mutex mutex;
  NativeSession* session = nullptr;
};

// Lives inside the session. OnTrack adds it to the remote video track and OnRemoveTrack takes it
// off; while it is attached, the engine may call it at any moment, on a thread of its own.
class RemoteVideoFrameSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  explicit RemoteVideoFrameSink(NativeSession* session) : session_(session) {}
  void OnFrame(const webrtc::VideoFrame& frame) override;

 private:
  NativeSession* const session_;
};

class CreateOfferObserver;
class SetDescriptionObserver;

// Start passes this object to the engine as a plain pointer in the connection's dependencies, so
// the connection must have stopped calling it before the members go. The destructor therefore
// begins with Close.
class NativeSession final : public Session,
                            public webrtc::PeerConnectionObserver,
                            public webrtc::DataChannelObserver {
 public:
  NativeSession(std::shared_ptr<RuntimeState> runtime_state, RuntimeConfig runtime_config, SessionConfig config,
                SessionObserver* observer);
  ~NativeSession() override;

  // Session
  std::string_view RuntimeStatusText() const override;
  // Takes effect once: on a started or closed session it does nothing. Failures come through the
  // observer's OnError, not through a return value.
  void Start() override;
  void Close() override;
  void SetVideoSink(VideoSink* sink) override;
  void DetachVideoSink() override;
  void SetRemoteDescription(const SessionDescription& description) override;
  void AddRemoteIceCandidate(const IceCandidate& candidate) override;
  bool SendControl(std::string_view text) override;
  SessionStats GetStats() override;

  // webrtc::PeerConnectionObserver
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override;
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override;
  void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override;
  void OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override;

  // webrtc::DataChannelObserver
  void OnStateChange() override;
  void OnMessage(const webrtc::DataBuffer& buffer) override;

  // From the engine callback objects, on the signaling thread.
  void OnOfferCreated(CreateOfferObserver* observer, std::unique_ptr<webrtc::SessionDescriptionInterface> offer);
  void OnOfferFailed(CreateOfferObserver* observer, const std::string& message);
  void OnDescriptionSet(SetDescriptionObserver* observer, const std::string& label,
                        const std::optional<SessionDescription>& description);
  void OnDescriptionFailed(SetDescriptionObserver* observer, const std::string& label, const std::string& message);
  void HandleFrame(const webrtc::VideoFrame& frame);
  // Asks the sender for a key frame through the remote track's receive stream.
  void RequestKeyFrame(const KeyFrameRequest& request);
  void ApplyStatsReport(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report);

 private:
  // Holds references of its own, so the engine objects stay alive for as long as the record does,
  // whatever happens to the members.
  struct CloseRecord {
    rtc::scoped_refptr<webrtc::DataChannelInterface> control_channel;
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection;
  };

  void ReportError(const std::string& text);
  void Log(std::string_view line);
  bool ApplyVideoCodecPreference(const rtc::scoped_refptr<webrtc::RtpTransceiverInterface>& transceiver,
                                 const std::string& codec);
  void AttachControlChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel);
  void ApplyRemoteIceCandidate(const rtc::scoped_refptr<webrtc::PeerConnectionInterface>& peer_connection,
                               const IceCandidate& candidate);
  void OnRemoteAnswerApplied();
  void SetRemoteDescriptionOnEngine(const rtc::scoped_refptr<webrtc::PeerConnectionInterface>& peer_connection,
                                    webrtc::SetSessionDescriptionObserver* observer,
                                    std::unique_ptr<webrtc::SessionDescriptionInterface> description);
  void ReportConnected(bool connected);
  void CloseEngineObjects(CloseRecord& record);
  void WatchLostPictures();

  // May be null: the status text is then "stub", and Start reports an error and stops.
  const std::shared_ptr<RuntimeState> runtime_state_;
  const RuntimeConfig runtime_config_;
  const SessionConfig config_;
  // Not owned, and may be null; errors, log lines and state changes are then dropped.
  SessionObserver* const observer_;
  // Shared with the observers, which the engine may keep longer than the session lives. The
  // handler of the lost-picture watch holds it only weakly.
  const std::shared_ptr<SessionLink> link_;
  // What the remote description says about the H.265 stream, shared with the
  // stream's depacketizer.
  const std::shared_ptr<H265StreamFacts> h265_facts_ = std::make_shared<H265StreamFacts>();

  std::mutex mutex_;  // guards every member below
  VideoSink* video_sink_ = nullptr;
  // Sink calls under way; SetVideoSink waits for them to end.
  int sink_calls_in_flight_ = 0;
  std::thread::id sink_thread_;
  std::condition_variable sink_idle_;
  bool started_ = false;
  bool closed_ = false;
  SessionStats stats_;
  int64_t last_stats_request_ = 0;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection_;
  rtc::scoped_refptr<webrtc::DataChannelInterface> control_channel_;
  // The track that frame_sink_ is attached to. Replace it only together with moving the sink, as
  // OnTrack does.
  rtc::scoped_refptr<webrtc::VideoTrackInterface> remote_video_track_;
  RemoteVideoFrameSink frame_sink_{this};
  std::shared_ptr<StatsCallbackState> stats_state_;
  bool remote_description_applied_ = false;
  std::optional<VideoFrameGeometry> last_frame_geometry_;
  SessionDescription remote_description_;
  std::vector<IceCandidate> pending_remote_candidates_;
  // Observers of offers under way: added before the engine is called, removed by their own
  // callback.
  std::vector<rtc::scoped_refptr<CreateOfferObserver>> offer_observers_;
  std::vector<rtc::scoped_refptr<SetDescriptionObserver>> description_observers_;
};

class CreateOfferObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  explicit CreateOfferObserver(std::shared_ptr<SessionLink> link) : link_(std::move(link)) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* description) override;
  void OnFailure(webrtc::RTCError error) override;

 private:
  const std::shared_ptr<SessionLink> link_;
};

// Serves either description. The label says which one and begins the error text, as in "local
// offer failed: ...". The optional description is the text to hand to the application on success;
// it is copied in beforehand because the engine's callback brings none.
class SetDescriptionObserver : public webrtc::SetSessionDescriptionObserver {
 public:
  SetDescriptionObserver(std::shared_ptr<SessionLink> link, std::string label,
                         std::optional<SessionDescription> description)
      : link_(std::move(link)), label_(std::move(label)), description_(std::move(description)) {}
  void OnSuccess() override;
  void OnFailure(webrtc::RTCError error) override;

 private:
  const std::shared_ptr<SessionLink> link_;
  const std::string label_;
  const std::optional<SessionDescription> description_;
};

// Text conversions between the engine's objects and our records.
bool SerializeSessionDescription(const webrtc::SessionDescriptionInterface* description, SessionDescription* out,
                                 std::string* error);
bool ParseRemoteSessionDescription(const SessionDescription& description,
                                   std::unique_ptr<webrtc::SessionDescriptionInterface>* out, std::string* error);
// On false, the reason is in error, which OnIceCandidate adds to its report.
bool SerializeIceCandidate(const webrtc::IceCandidateInterface* candidate, IceCandidate* out, std::string* error);
bool ParseRemoteIceCandidate(const IceCandidate& candidate, std::unique_ptr<webrtc::IceCandidateInterface>* out,
                             std::string* error);
std::string FormatSdpParseError(const std::string& message, const webrtc::SdpParseError& error);

// Used by the "interactive" profile only. Each trial is a name and a value, both closed by a
// slash, so the last slash belongs to the format. The first trial holds the playout delay between
// 0 and 0 ms; the second sets the minimum decode pacing to 0 ms.
inline constexpr const char* kInteractiveFieldTrials =
    "WebRTC-ForcePlayoutDelay/min_ms:0,max_ms:0/WebRTC-ZeroPlayoutDelay/min_pacing:0ms,max_decode_queue_size:0/";

}  // namespace vykrtc::internal
