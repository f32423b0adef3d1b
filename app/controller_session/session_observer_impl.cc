/*
 * Gathers what the media session reports into fields guarded by one mutex, so session callbacks
 * and the polling worker may run on different threads. The connection flags follow the latest
 * report, while the error text keeps the first. TakeSnapshot copies and changes nothing;
 * TakeUnsentCandidates and TakeSessionLines hand each item out once. Clipboard text is not stored:
 * it goes straight to the host callback.
 */
#include "app/controller_session/session_observer_impl.h"

#include <utility>

#include "app/controller_session/control_text.h"

namespace velmora::app {

SessionObserverImpl::SessionObserverImpl(std::function<void(std::string)> on_control_message)
    : on_control_message_(std::move(on_control_message)) {}

void SessionObserverImpl::OnLocalDescription(const vykrtc::SessionDescription& description) {
  std::lock_guard<std::mutex> lock(mutex_);
  local_description_ = description;
}

void SessionObserverImpl::OnLocalIceCandidate(const vykrtc::IceCandidate& candidate) {
  std::lock_guard<std::mutex> lock(mutex_);
  local_candidates_.push_back(candidate);
}

void SessionObserverImpl::OnControlChannelStateChanged(bool open) {
  std::lock_guard<std::mutex> lock(mutex_);
  control_open_ = open;
}

void SessionObserverImpl::OnControlMessage(std::string_view text) {
  // Filled under the lock but used after its release: the mutex is not recursive, so a host
  // callback that calls TakeSnapshot would otherwise deadlock.
  std::function<void(std::string)> callback;
  std::string raw;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++control_messages_;
    switch (ClassifyControlText(text)) {
      case ControlTextKind::kClipboard:
        if (on_control_message_) {
          callback = on_control_message_;
          raw.assign(text);
        }
        break;
      case ControlTextKind::kPong:
        pong_received_ = true;
        break;
      case ControlTextKind::kOther:
        break;
    }
  }
  // An empty clipboard text is counted but not forwarded.
  if (callback && !raw.empty()) callback(std::move(raw));
}

void SessionObserverImpl::OnConnectionStateChanged(bool connected) {
  std::lock_guard<std::mutex> lock(mutex_);
  transport_connected_ = connected;
}

void SessionObserverImpl::OnError(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Later errors are often consequences of the first, so they do not overwrite it.
  if (first_error_.empty()) first_error_.assign(text);
}

SessionObserverSnapshot SessionObserverImpl::TakeSnapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  SessionObserverSnapshot snapshot;
  snapshot.transport_connected = transport_connected_;
  snapshot.control_open = control_open_;
  snapshot.pong_received = pong_received_;
  snapshot.local_description = local_description_;
  snapshot.local_candidates = local_candidates_;
  snapshot.control_messages = control_messages_;
  snapshot.error = first_error_;
  return snapshot;
}

std::vector<vykrtc::IceCandidate> SessionObserverImpl::TakeUnsentCandidates() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The list only grows, so the count already taken is a valid start index: after a call that
  // returned three, two more candidates give a batch of indices 3 and 4.
  std::vector<vykrtc::IceCandidate> unsent(local_candidates_.begin() + static_cast<std::ptrdiff_t>(candidates_taken_),
                                           local_candidates_.end());
  candidates_taken_ = local_candidates_.size();
  return unsent;
}

// The close steps stay out of the controller's log; a request line comes from
// an engine thread and waits for the worker, which owns the publishers. A
// session that asks endlessly cannot grow the queue without bound.
void SessionObserverImpl::OnSessionLog(std::string_view line) {
  if (line.rfind("keyframe_request ", 0) != 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Once 64 lines wait, new ones are dropped until TakeSessionLines empties the queue.
  if (session_lines_.size() < 64) session_lines_.emplace_back(line);
}

std::vector<std::string> SessionObserverImpl::TakeSessionLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  lines.swap(session_lines_);
  return lines;
}

}  // namespace velmora::app
