#include "app/stream_window_host/host_startup.h"

#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <cstdlib>
#include <memory>

#include "app/controller_session/runtime_status_texts.h"
#include "app/foundation/product_identity.h"
#include "base/text_conversion.h"
#include "app/presenters/presenter_choice.h"
#include "app/presenters/video_surface_window.h"
#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/controller_start.h"
#include "app/stream_window_host/host_events.h"
#include "app/stream_window_host/host_identity.h"
#include "app/stream_window_host/host_log.h"
#include "app/stream_window_host/host_shutdown.h"
#include "app/stream_window_host/status_overlay.h"
#include "app/stream_window_host/video_window.h"
#include "app/stream_window_host/window_messages.h"
#include "app/stream_window_host/window_state.h"
#include "platform/display_connection.h"
#include "platform/termination_signals.h"
#include "platform/unique_fd.h"
#include "signaling/probe_config.h"

namespace velmora::app::stream_window_host {
namespace {

using namespace std::chrono_literals;

constexpr auto kPreviousCleanupWait = 5000ms;

std::wstring Flag(bool value) { return value ? L"1" : L"0"; }

presenters::PresenterChoice ChoosePresenter(const HostArguments& args) {
  presenters::PresenterChoiceFacts facts;
  // A guarded run insists on OpenGL, also against the environment's veto.
  facts.setting_override = args.guarded_direct ? "opengl" : "";
  if (const char* value = std::getenv("VELMORA_PRESENTER_OVERRIDE")) facts.environment_override = value;
  facts.direct_disabled = !args.direct_d3d12;
  if (args.direct_d3d12) facts.probe = presenters::ProbeGlRenderer();
  return presenters::DecidePresenterKind(facts);
}

std::unique_ptr<AppState> CreateAppState(const HostArguments& args, const std::shared_ptr<WindowState>& window_state,
                                         presenters::PresenterKind kind) {
  auto state = std::make_unique<AppState>();
  state->config_path = args.config_path;
  state->relaunch_attempt = args.relaunch_attempt;
  state->guarded_direct = args.guarded_direct;
  state->smoke_test_timeout_ms = args.smoke_test_timeout_ms;
  state->controller = std::make_unique<ControllerSession>();
  window_state->renderer_name = kind == presenters::PresenterKind::kOpenGl ? L"OpenGL Presenter" : L"Software Presenter";
  if (!args.direct_d3d12) HostLog(window_state, L"[startup] d3d12_presenter_disabled_by_env");
  HostLog(window_state, L"[startup] role=host pid=" + std::to_wstring(::getpid()) + L" build=" + BuildLabel() +
                            L" exe=" + ExecutablePathOrUnknown() + L" config=" + Utf8ToWide(args.config_path) +
                            L" direct_d3d12=" + Flag(args.direct_d3d12) + L" relaunch_attempt=" +
                            std::to_wstring(args.relaunch_attempt) + L" guarded_direct=" + Flag(args.guarded_direct) +
                            L" guarded_smoketest_ms=" + std::to_wstring(args.smoke_test_timeout_ms.value_or(0)));
  HostLog(window_state, DescribeDesktopSession());
  state->close_notify_event_name = args.close_notify_event_name;
  state->cleanup_complete_event_name = args.cleanup_complete_event_name;
  state->wait_cleanup_event_name = args.wait_cleanup_event_name;
  state->close_notify_window = args.close_notify_window;
  state->relaunch_ready_event_name = args.relaunch_ready_event_name;
  return state;
}

void OpenCleanupCompleteEvent(AppState& state, const std::shared_ptr<WindowState>& window_state) {
  if (state.cleanup_complete_event_name.empty()) return;
  std::string error;
  state.cleanup_complete_event = platform::NamedEvent::Open(state.cleanup_complete_event_name, &error);
  if (state.cleanup_complete_event) {
    HostLog(window_state, L"[startup] cleanup_complete_event_opened");
  } else {
    HostLog(window_state, error == platform::kInvalidEventNameError ? L"[startup] cleanup_complete_event_invalid"
                                                                    : L"[startup] cleanup_complete_event_open_failed");
  }
}

ScreenFacts PrimaryScreenFacts() {
  ScreenFacts facts;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    facts.work_area = HostRect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
  }
  return facts;
}

void SeedInitialWindowGeometry(AppState& state, const HostArguments& args) {
  if (args.frame_width_arg > 0 && args.frame_height_arg > 0) {
    const int rotation = NormalizeRotation(args.frame_rotation_arg);
    if (const auto rect = FrameFittedWindowRect(state.window->CurrentScreenFacts(), args.frame_width_arg,
                                                args.frame_height_arg, rotation)) {
      state.window->SetWindowRect(*rect);
      {
        std::lock_guard lock(state.frame_geometry_mutex);
        state.frame_width = args.frame_width_arg;
        state.frame_height = args.frame_height_arg;
        state.frame_rotation = rotation;
        state.applied = AppliedFrameGeometry{args.frame_width_arg, args.frame_height_arg, rotation};
      }
      HostLog(state.window_state, L"[startup] seeded_initial_window_geometry frame=" +
                                      std::to_wstring(args.frame_width_arg) + L"x" +
                                      std::to_wstring(args.frame_height_arg) + L" rotation=" +
                                      std::to_wstring(rotation) + L" rect=" + std::to_wstring(rect->left) + L"," +
                                      std::to_wstring(rect->top) + L"," + std::to_wstring(rect->width()) + L"," +
                                      std::to_wstring(rect->height()));
    }
  }
  ShowWindowOnce(state);
}

// The title: the device's display code, else its id, else "云手机".
void LoadTitlebarTexts(AppState& state) {
  std::wstring title = L"云手机";
  try {
    const velmora::ProbeConfig config = velmora::LoadProbeConfig(state.config_path);
    if (!config.display_code.empty()) {
      title = Utf8ToWideOrThrow(config.display_code);
    } else if (config.device_id >= 1) {
      title = std::to_wstring(config.device_id);
    }
  } catch (const std::exception&) {
    title = L"云手机";
  }
  state.window->SetTitleTexts(title, GetControlPanelTitle());
}

// `generation` is the controller's when the wait began: a switch clicked
// during the wait moves it on and starts its own controller, and this start,
// arriving after, is dropped.
void WaitForPreviousCleanup(AppState* state, std::shared_ptr<WindowState> window_state, std::uint64_t generation) {
  switch (state->wait_cleanup_event->Wait(kPreviousCleanupWait)) {
    case platform::NamedEventWait::kSignalled:
      HostLog(window_state, L"[startup] previous_cleanup_complete");
      state->events->Post(HostMessage::kControllerStart, 0, generation);
      break;
    case platform::NamedEventWait::kInterrupted:
      HostLog(window_state, L"[startup] controller_start_cancelled_on_shutdown");
      break;
    case platform::NamedEventWait::kTimedOut:
      // The previous host may still be stopping; the device is started anyway.
      HostLog(window_state, L"[startup] previous_cleanup_wait_timeout");
      state->events->Post(HostMessage::kControllerStart, 0, generation);
      break;
    case platform::NamedEventWait::kFailed:
      HostLog(window_state, L"[startup] previous_cleanup_wait_failed");
      state->events->Post(HostMessage::kControllerStart, 0, generation);
      break;
  }
}

bool ScheduleControllerStart(AppState& state) {
  const std::shared_ptr<WindowState> window_state = state.window_state;
  if (state.wait_cleanup_event_name.empty()) {
    HostLog(window_state, L"[startup] controller_start_immediate");
    return state.events->Post(HostMessage::kControllerStart, 0, state.controller_generation.load());
  }
  std::string error;
  state.wait_cleanup_event = platform::NamedEvent::Open(state.wait_cleanup_event_name, &error);
  if (!state.wait_cleanup_event) {
    HostLog(window_state, error == platform::kInvalidEventNameError ? L"[startup] wait_cleanup_event_invalid"
                                                        : L"[startup] wait_cleanup_event_open_failed");
    return state.events->Post(HostMessage::kControllerStart, 0, state.controller_generation.load());
  }
  HostLog(window_state, L"[startup] waiting_previous_cleanup");
  state.delayed_start_thread =
      std::thread(WaitForPreviousCleanup, &state, window_state, state.controller_generation.load());
  return true;
}

void SignalNamedEvent(const std::string& name) {
  if (auto event = platform::NamedEvent::Open(name)) event->Set();
}

}  // namespace

int RunStreamWindowHost(const HostArguments& args, int argc, char** argv) {
  // SIGTERM is the shell's close request, SIGINT and SIGHUP a terminal's or a
  // logout's: each is a close of the window.
  platform::UniqueFd termination = platform::OpenTerminationSignalFd();
  auto window_state = std::make_shared<WindowState>();
  window_state->log = MakeHostLogSink(HostLogFilePath());
  window_state->window_title = DefaultWindowTitle();
  window_state->status_text = kConnectingText;
  // The toolkit aborts on a display it cannot open: ask first and end with
  // the failed window's exit code instead of a crash report.
  const platform::DisplayCheck display = platform::CheckDisplay();
  if (!display.reachable) {
    HostLog(window_state, L"[startup] window_create_failed reason=" + Utf8ToWide(display.reason) +
                              (display.reason == "no_display" ? L"" : L" " + Utf8ToWide(display.detail)));
    return 1;
  }
  // Qt sees only the program's name: the host's options are its own.
  int qt_argc = argc > 0 ? 1 : 0;
  char* qt_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  QApplication application(qt_argc, qt_argv);
  application.setQuitOnLastWindowClosed(false);

  const presenters::PresenterChoice choice = ChoosePresenter(args);
  std::unique_ptr<AppState> state = CreateAppState(args, window_state, choice.kind);
  HostLog(window_state, Utf8ToWide(choice.reason));
  AppState* host = state.get();
  state->events = std::make_unique<HostEventTarget>([host](HostEvent& event) { DispatchHostEvent(*host, event); });
  OpenCleanupCompleteEvent(*state, window_state);

  const bool landscape = args.frame_width_arg >= 1 && args.frame_height_arg >= 1 &&
                         IsLandscapeFrame(args.frame_width_arg, args.frame_height_arg, args.frame_rotation_arg);
  auto window = std::make_unique<VideoWindow>(*state, choice.kind, InitialWindowRect(PrimaryScreenFacts(), landscape));
  state->window = window.get();
  state->window_state = window_state;
  state->events->SetWindowOpen(true);
  state->presenter = presenters::VideoPresenter::CreateForWindow(window->surface());
  state->presenter.SetStretchToWindow(true);
  state->presenter.SetLogCallback([window_state](const std::wstring& line) { HostLog(window_state, line); });
  state->presenter.SetPerPassLogging(PerPassRenderLogRequested());
  window->ApplyWindowTitle();

  SeedInitialWindowGeometry(*state, args);
  LoadTitlebarTexts(*state);
  if (state->smoke_test_timeout_ms) {
    window->ArmSmokeTestTimer(static_cast<int>(*state->smoke_test_timeout_ms));
    HostLog(window_state, L"[guarded-smoketest] armed timeout_ms=" + std::to_wstring(*state->smoke_test_timeout_ms));
  }
  if (ScheduleControllerStart(*state) && !state->relaunch_ready_event_name.empty()) {
    SignalNamedEvent(state->relaunch_ready_event_name);
  }
  if (args.group_control_device_ids.size() > 1) {
    state->group.Start(state->config_path, args.group_control_device_ids, window_state);
  }
  std::unique_ptr<QSocketNotifier> close_signal;
  if (termination) {
    close_signal = std::make_unique<QSocketNotifier>(termination.get(), QSocketNotifier::Read);
    QObject::connect(close_signal.get(), &QSocketNotifier::activated, [host, &termination] {
      platform::DrainTerminationSignals(termination.get());
      HostLog(host->window_state, L"[window] close_requested_by_signal");
      if (host->window != nullptr && host->events->window_open()) host->window->close();
    });
  }

  application.exec();
  const bool fast = state->close_requested.load();
  const bool in_time = ShutdownHost(*state, window_state, fast);
  if (fast || !in_time) {
    HostLog(window_state, L"[shutdown] fast_exit_terminate_process");
    ::_exit(0);  // nothing else runs: the handshake is done
  }
  close_signal.reset();
  state->window = nullptr;
  window.reset();
  state.reset();
  return 0;
}

}  // namespace velmora::app::stream_window_host
