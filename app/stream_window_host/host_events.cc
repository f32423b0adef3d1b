#include "app/stream_window_host/host_events.h"

#include <QCoreApplication>

#include "app/stream_window_host/app_state.h"

namespace velmora::app::stream_window_host {

QEvent::Type HostEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

bool HostEventTarget::Post(HostMessage message, std::uint64_t param, std::uint64_t generation, std::string text) {
  if (!window_open_.load()) return false;
  QCoreApplication::postEvent(this, new HostEvent(message, param, generation, std::move(text)));
  return true;
}

bool HostEventTarget::event(QEvent* event) {
  if (event->type() != HostEvent::EventType()) return QObject::event(event);
  if (handler_) handler_(static_cast<HostEvent&>(*event));
  return true;
}

bool IsStoppingOrVideoDisabled(const AppState& state) {
  return state.stop_requested.load() || state.video_disabled.load();
}

void PostStatusRepaint(AppState& state) {
  if (!state.events) return;
  bool expected = false;
  if (!state.status_post_pending.compare_exchange_strong(expected, true)) return;
  if (!state.events->Post(HostMessage::kStatusRepaint)) state.status_post_pending.store(false);
}

void PostFrameGeometry(AppState& state) {
  if (!state.events || IsStoppingOrVideoDisabled(state)) return;
  bool expected = false;
  if (!state.geometry_post_pending.compare_exchange_strong(expected, true)) return;
  if (!state.events->Post(HostMessage::kFrameGeometry)) state.geometry_post_pending.store(false);
}

void WakeRenderThread(AppState& state) {
  if (!state.render_wake_event.valid() || IsStoppingOrVideoDisabled(state)) return;
  bool expected = false;
  if (!state.render_wake_pending.compare_exchange_strong(expected, true)) return;
  state.render_wake_event.Set();
}

}  // namespace velmora::app::stream_window_host
