#pragma once
// One receive-only WebRTC connection to one device: H.265 video and the
// "control" data channel.

#include <string_view>

#include "vykrtc/decoded_video_frame.h"
#include "vykrtc/session_records.h"

namespace vykrtc {

// Implemented by the application. Callbacks arrive on the runtime's signaling
// thread, except failures and the first channel report raised inside Start,
// which arrive on the caller's thread. Views are valid during the call only.
class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  virtual void OnLocalDescription(const SessionDescription& description) = 0;
  virtual void OnLocalIceCandidate(const IceCandidate& candidate) = 0;
  virtual void OnControlChannelStateChanged(bool open) = 0;
  virtual void OnControlMessage(std::string_view text) = 0;
  virtual void OnConnectionStateChanged(bool connected) = 0;
  // One line of the session's own log (the steps of Close, key-frame
  // requests); must not call into the session. Arrives on any thread.
  virtual void OnSessionLog(std::string_view /*line*/) {}
  virtual void OnError(std::string_view message) = 0;
};

class Session {
 public:
  virtual ~Session() = default;
  virtual std::string_view RuntimeStatusText() const = 0;
  virtual void Start() = 0;
  virtual void Close() = 0;
  // Once this returns, the previous sink is never called again.
  virtual void SetVideoSink(VideoSink* sink) = 0;
  // Hands no new frame to the sink from now on, without waiting for a
  // delivery under way, which may still reach the old sink: safe to call
  // while holding a lock that a sink callback may take.
  virtual void DetachVideoSink() = 0;
  virtual void SetRemoteDescription(const SessionDescription& description) = 0;
  virtual void AddRemoteIceCandidate(const IceCandidate& candidate) = 0;
  // True when the "control" channel took the text. From inside a sink
  // callback, where waiting for the engine's threads could deadlock, the
  // text is handed on without waiting: true then means the channel was open
  // as last reported; a send the channel refuses later is reported to
  // OnError, and a text that finds the channel closed by then is dropped
  // (the closing is reported on its own).
  virtual bool SendControl(std::string_view text) = 0;
  // Waits for the engine's threads: never call it from a sink callback.
  virtual SessionStats GetStats() = 0;
};

}  // namespace vykrtc
