#include "app/stream_window_host/frame_submission.h"

#include <QCoreApplication>
#include <chrono>

#include "app/foundation/product_identity.h"
#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/controller_start.h"
#include "app/stream_window_host/host_events.h"
#include "app/stream_window_host/host_identity.h"
#include "app/stream_window_host/host_log.h"
#include "app/stream_window_host/playback_statistics.h"
#include "app/stream_window_host/stream_switch.h"
#include "app/stream_window_host/video_window.h"
#include "app/stream_window_host/window_state.h"

namespace velmora::app::stream_window_host {
namespace {

struct FrameGeometryCheck {
  bool geometry_pending = false;
  WindowResizePlan plan;
};

struct DecodedFrameNotes {
  bool first_frame = false;
  std::optional<std::wstring> playback_line;
  std::optional<std::wstring> first_frame_line;
};

FrameGeometryCheck CheckFrameGeometry(AppState& state, const ControllerPresentedFrame& frame) {
  FrameGeometryCheck check;
  check.geometry_pending = state.geometry_post_pending.load();
  std::lock_guard lock(state.frame_geometry_mutex);
  // Without a window only "is a resize due" matters; the rectangle is made
  // on the user-interface thread.
  check.plan = PlanWindowResizeForFrame(ScreenFacts{}, std::nullopt, state.applied, frame.width, frame.height,
                                        frame.rotation);
  const int rotation = NormalizeRotation(frame.rotation);
  if (frame.width != state.frame_width || frame.height != state.frame_height || rotation != state.frame_rotation) {
    state.frame_width = frame.width;
    state.frame_height = frame.height;
    state.frame_rotation = rotation;
  }
  return check;
}

std::wstring FrameLine(const wchar_t* prefix, const ControllerPresentedFrame& frame) {
  return prefix + std::to_wstring(frame.frame_id);
}

void LogSubmitRefusal(AppState& state, const std::shared_ptr<WindowState>& window_state,
                      const ControllerPresentedFrame& frame) {
  HostLog(window_state, FrameLine(L"[submit-frame-failed] frame_id=", frame) + L" frame=" +
                            std::to_wstring(frame.width) + L"x" + std::to_wstring(frame.height) + L" pending=" +
                            std::to_wstring(state.presenter.PendingFrameCount()) + L" reason=" +
                            state.presenter.LastError());
}

DecodedFrameNotes NoteDecodedFrame(AppState& state, const std::shared_ptr<WindowState>& window_state,
                                   const ControllerPresentedFrame& frame) {
  DecodedFrameNotes notes;
  if (!window_state) return notes;
  std::lock_guard lock(window_state->state_mutex);
  notes.first_frame = window_state->stats.total_decoded == 0;
  notes.playback_line = CountDecodedFrameLocked(*window_state, StatsClock::now());
  if (notes.first_frame) {
    state.first_frame_rendered.store(true);
    window_state->window_title = DefaultWindowTitle();
    window_state->status_text = BuildPlaybackNotice(*window_state);
    window_state->overlay_heading.clear();
    notes.first_frame_line = L"[first-frame] renderer=" + window_state->renderer_name + L" frame=" +
                             std::to_wstring(frame.width) + L"x" + std::to_wstring(frame.height) + L" frame_id=" +
                             std::to_wstring(frame.frame_id);
  }
  return notes;
}

bool AppliedGeometryMissing(AppState& state) {
  std::lock_guard lock(state.frame_geometry_mutex);
  return state.applied.width <= 0 || state.applied.height <= 0;
}

void RequestFollowUp(AppState& state, const FrameGeometryCheck& check, bool parked, bool first_frame) {
  if (check.plan.resize || AppliedGeometryMissing(state)) {
    PostFrameGeometry(state);
  } else if (!parked) {
    WakeRenderThread(state);
  }
  if (first_frame) PostStatusRepaint(state);
}

}  // namespace

void SubmitPresentedFrame(AppState& state, const std::shared_ptr<WindowState>& window_state, std::uint64_t generation,
                          ControllerPresentedFrame frame) {
  if (!state.presenter || IsStoppingOrVideoDisabled(state) || state.shutdown_event.TryConsume()) return;
  const auto started = std::chrono::steady_clock::now();
  const FrameGeometryCheck check = CheckFrameGeometry(state, frame);
  const bool park = check.plan.resize || check.geometry_pending;
  if (!park) {
    if (!state.presenter.SubmitFrame(frame)) {
      LogSubmitRefusal(state, window_state, frame);
      return;
    }
  } else {
    std::lock_guard lock(state.parked_frame_mutex);
    state.parked_frame = frame;  // a newer parked frame replaces the older one
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (elapsed > kSlowSubmitMs) {
    HostLog(window_state, FrameLine(L"[submit-frame-slow] frame_id=", frame) + L" ms=" + std::to_wstring(elapsed) +
                              L" pending=" + std::to_wstring(state.presenter.PendingFrameCount()));
  }
  const DecodedFrameNotes notes = NoteDecodedFrame(state, window_state, frame);
  HostLogIfPresent(window_state, notes.first_frame_line);
  HostLogIfPresent(window_state, notes.playback_line);
  if (notes.first_frame_line) NoteSwitchFirstFrame(state, generation, frame.frame_id);
  RequestFollowUp(state, check, park, notes.first_frame);
}

void AutoResizeWindowForFrame(AppState& state, int width, int height, int rotation) {
  if (state.window == nullptr || width <= 0 || height <= 0) return;
  AppliedFrameGeometry applied;
  {
    std::lock_guard lock(state.frame_geometry_mutex);
    applied = state.applied;
  }
  const WindowResizePlan plan = PlanWindowResizeForFrame(state.window->CurrentScreenFacts(),
                                                         state.window->WindowRect(), applied, width, height, rotation);
  const auto store_applied = [&] {
    std::lock_guard lock(state.frame_geometry_mutex);
    state.applied = AppliedFrameGeometry{width, height, plan.rotation};
  };
  const std::wstring frame = std::to_wstring(width) + L"x" + std::to_wstring(height) + L" rotation=" +
                             std::to_wstring(plan.rotation);
  if (plan.resize) {
    if (!plan.rect) return;
    state.window->SetWindowRect(*plan.rect);
    store_applied();
    HostLog(state.window_state, L"[window] auto_resize frame=" + frame + L" rect=" + std::to_wstring(plan.rect->left) +
                                    L"," + std::to_wstring(plan.rect->top) + L"," +
                                    std::to_wstring(plan.rect->width()) + L"," + std::to_wstring(plan.rect->height()));
  } else if (applied.width <= 0 || applied.height <= 0) {
    store_applied();
    HostLog(state.window_state, L"[window] keep_initial_rect frame=" + frame);
  }
}

void HandleFrameGeometryMessage(AppState& state) {
  int width = 0;
  int height = 0;
  int rotation = 0;
  {
    std::lock_guard lock(state.frame_geometry_mutex);
    width = state.frame_width;
    height = state.frame_height;
    rotation = state.frame_rotation;
  }
  AutoResizeWindowForFrame(state, width, height, rotation);
  std::optional<ControllerPresentedFrame> parked;
  {
    std::lock_guard lock(state.parked_frame_mutex);
    parked.swap(state.parked_frame);
  }
  if (parked && !IsStoppingOrVideoDisabled(state) && !state.presenter.SubmitFrame(*parked)) {
    LogSubmitRefusal(state, state.window_state, *parked);
  }
  state.geometry_post_pending.store(false);
  if (width > 0 && height > 0 && !IsStoppingOrVideoDisabled(state)) {
    ShowWindowOnce(state);
    WakeRenderThread(state);
  }
}

void DisableRendererAfterFailure(AppState& state, const std::shared_ptr<WindowState>& window_state,
                                 const std::wstring& reason) {
  if (!window_state) return;
  {
    std::lock_guard lock(window_state->state_mutex);
    if (state.video_disabled.load()) return;
    state.video_disabled.store(true);
    window_state->window_title = FormatTitleWithStatus(L"Renderer Disabled");
    window_state->status_text = window_state->renderer_name +
                                L" was automatically disabled after a runtime failure.\r\n\r\nFailure: " + reason +
                                L"\r\n\r\nBuild: " + BuildLabel();
    WriteHostLogLineLocked(*window_state, L"[renderer-fuse] reason=" + reason);
  }
  PostStatusRepaint(state);
  if (state.smoke_test_timeout_ms) {
    RequestHostStopOffUiThread(state);
    HostLog(window_state, L"[renderer-fuse] auto_shutdown=1");
    state.events->Post(HostMessage::kClose);
  } else {
    HostLog(window_state, L"[renderer-fuse] auto_shutdown=0");
    PostStatusRepaint(state);
  }
}

}  // namespace velmora::app::stream_window_host
