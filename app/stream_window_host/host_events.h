#pragma once
// Work that other threads hand to the user-interface thread: each private
// message becomes a queued event on one target object that lives as long as
// the host state, so a thread may always post. Once the window is gone,
// posts fail (and the poster undoes its pending flag), as posts to a
// destroyed window do.

#include <QEvent>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace velmora::app::stream_window_host {

struct AppState;

enum class HostMessage {
  kStatusRepaint,     // the overlay and caption follow the window state
  kFrameGeometry,     // fit the window to the newest frame, then submit parked frames
  kControllerStart,   // start the render thread and the primary controller
  kSwitchPrepared,    // the switch preparation stored its result (param: request id)
  kControlText,       // a control-channel text of the primary (generation, text)
  kTakenOver,         // another client owns the stream now
  kSwitchStatus,      // a status of the primary while a switch runs (generation, param: kind)
  kSwitchFirstFrame,  // the first frame after a (re)start (generation, param: frame id)
  kClose,             // close the window (the shell's request, the fuse, a relaunch)
};

class HostEvent : public QEvent {
 public:
  static QEvent::Type EventType();
  HostEvent(HostMessage message, std::uint64_t param, std::uint64_t generation, std::string text)
      : QEvent(EventType()), message(message), param(param), generation(generation), text(std::move(text)) {}

  const HostMessage message;
  const std::uint64_t param;
  const std::uint64_t generation;
  std::string text;
};

class HostEventTarget : public QObject {
 public:
  using Handler = std::function<void(HostEvent&)>;

  explicit HostEventTarget(Handler handler) : handler_(std::move(handler)) {}

  // Any thread. False once the window is gone.
  bool Post(HostMessage message, std::uint64_t param = 0, std::uint64_t generation = 0, std::string text = {});
  // User-interface thread: the window opened or is gone.
  void SetWindowOpen(bool open) { window_open_.store(open); }
  bool window_open() const { return window_open_.load(); }

 protected:
  bool event(QEvent* event) override;

 private:
  Handler handler_;
  std::atomic<bool> window_open_{false};
};

// Coalesced requests: at most one of each kind is outstanding.
void PostStatusRepaint(AppState& state);
void PostFrameGeometry(AppState& state);
void WakeRenderThread(AppState& state);
bool IsStoppingOrVideoDisabled(const AppState& state);

}  // namespace velmora::app::stream_window_host
