#pragma once
// The host's process-wide state. The user-interface thread owns the plain
// fields; fields other threads touch are atomics or sit beside the mutex
// that guards them. It outlives every window (they only point at it) and is
// destroyed after the shutdown, or left to the kernel by the fast exit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/controller_session/controller_presented_frame.h"
#include "app/controller_session/controller_session.h"
#include "app/presenters/video_geometry.h"
#include "app/presenters/video_presenter.h"
#include "app/stream_window_host/clipboard_reply.h"
#include "app/stream_window_host/group_control.h"
#include "app/stream_window_host/key_mapping.h"
#include "app/stream_window_host/stream_switch_state.h"
#include "app/stream_window_host/window_geometry.h"
#include "platform/named_event.h"
#include "platform/thread_event.h"

namespace velmora::app::stream_window_host {

class HostEventTarget;
class VideoWindow;
struct WindowState;

struct AppState {
  using Clock = std::chrono::steady_clock;

  std::unique_ptr<ControllerSession> controller;
  std::mutex retired_controllers_mutex;
  // Old controllers a switch could not finish; stopped at shutdown.
  std::vector<std::unique_ptr<ControllerSession>> retired_controllers;

  std::string config_path;
  bool guarded_direct = false;
  std::optional<std::uint32_t> smoke_test_timeout_ms;
  std::string close_notify_event_name;
  std::string cleanup_complete_event_name;
  std::string wait_cleanup_event_name;
  std::string close_notify_window;  // the shell's host-channel name
  std::string relaunch_ready_event_name;
  std::int32_t relaunch_attempt = 0;
  bool renderer_reset_attempted = false;  // render thread
  bool relaunch_started = false;          // render thread
  int draw_failures_in_a_row = 0;         // render thread
  // A relaunched copy took the window over: this host hands its cleanup to
  // the copy through this event and tells the shell nothing more.
  std::atomic<bool> relaunched{false};
  std::unique_ptr<platform::NamedEvent> relaunch_handover_event;

  std::atomic<std::uint64_t> controller_generation{1};

  std::unique_ptr<platform::NamedEvent> cleanup_complete_event;
  std::unique_ptr<platform::NamedEvent> wait_cleanup_event;
  std::thread delayed_start_thread;
  std::thread restart_prepare_thread;

  // The one presenter of the window (OpenGL or software, chosen at start-up).
  presenters::VideoPresenter presenter;
  // The picture's top inset (the title bar's band) in device pixels, kept
  // by the window for the render thread.
  std::atomic<int> content_inset_top{0};
  // A switch preparation and the shutdown may reach for the render thread at
  // once (the shutdown leaves an overrunning preparation running): whoever
  // takes it out under the mutex is the one that joins it.
  std::mutex render_thread_mutex;
  std::thread render_thread;
  // Made once; a stream reset only resets them (their calls are thread-safe).
  platform::ThreadEvent render_wake_event{platform::ThreadEvent::Mode::kAutoReset};
  platform::ThreadEvent shutdown_event{platform::ThreadEvent::Mode::kManualReset};

  std::atomic<bool> stop_requested{false};
  // The stop was raised off the user-interface thread; that thread still has
  // to ask the controller to stop.
  std::atomic<bool> controller_stop_owed{false};
  std::atomic<bool> close_requested{false};
  std::atomic<bool> video_disabled{false};
  std::atomic<bool> first_frame_rendered{false};
  std::atomic<bool> render_wake_pending{false};
  std::atomic<bool> status_post_pending{false};
  std::atomic<bool> geometry_post_pending{false};
  std::atomic<bool> window_shown{false};

  // Input, user-interface thread only.
  bool touch_down = false;
  std::optional<presenters::VideoPointMapping> last_touch_point;
  KeyboardMapper keyboard;
  ClipboardPullTracker clipboard_pulls;

  std::mutex frame_geometry_mutex;  // guards the geometry below
  int frame_width = 0;              // newest decoded frame
  int frame_height = 0;
  int frame_rotation = 0;
  // What the window shows: the last presented frame's size after rotation.
  int shown_width = 0;
  int shown_height = 0;
  AppliedFrameGeometry applied;  // user-interface thread: what the window was fitted to

  std::mutex parked_frame_mutex;
  std::optional<ControllerPresentedFrame> parked_frame;

  // Stream switch (user-interface thread; the preparation thread only asks
  // IsCurrent).
  StreamSwitchState switch_state;
  bool use_pro_token = false;
  // A failed switch left the stream down: the host brings the previous
  // stream back once no preparation runs.
  bool restore_pending = false;
  bool restoring = false;
  // The running switch has taken the old stream down.
  bool switch_reset_begun = false;

  std::mutex switch_prepare_mutex;  // guards the prepare result
  std::uint64_t prepared_request_id = 0;
  bool prepare_result_ready = false;
  bool prepare_ok = false;
  std::wstring prepare_detail;
  ControllerSwitchPrepareResult prepare_code;

  GroupControl group;

  // The windows (user-interface thread). The event target outlives the
  // window, so threads can always post; posts to a closed window are dropped.
  std::unique_ptr<HostEventTarget> events;
  VideoWindow* window = nullptr;
  // The window's shared state while the window lives; threads keep copies.
  std::shared_ptr<WindowState> window_state;
};

}  // namespace velmora::app::stream_window_host
