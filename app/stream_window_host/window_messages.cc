#include "app/stream_window_host/window_messages.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <unistd.h>

#include "app/foundation/product_identity.h"
#include "app/host_channel/host_channel_client.h"
#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/clipboard_bridge.h"
#include "app/stream_window_host/controller_start.h"
#include "app/stream_window_host/frame_submission.h"
#include "app/stream_window_host/host_events.h"
#include "app/stream_window_host/host_log.h"
#include "app/stream_window_host/keyboard_input.h"
#include "app/stream_window_host/stream_switch.h"
#include "app/stream_window_host/switch_preparation.h"
#include "app/stream_window_host/touch_input.h"
#include "app/stream_window_host/video_window.h"

namespace velmora::app::stream_window_host {
namespace {

constexpr wchar_t kTakenOverText[] = L"已切换到其他端，当前画面已关闭";

// The shell may open the next device at once; this host's cleanup follows.
void TellShellWindowClosed(AppState& state) {
  if (state.close_notify_window.empty() || state.relaunched.load()) return;
  HostChannelMessage message;
  message.type = HostChannelMessageType::kWindowClosed;
  message.pid = ::getpid();
  SendHostChannelMessage(state.close_notify_window, message);
}

// Every way the window ends: the message loop ends, and the shutdown runs.
void HandleWindowDestroy(AppState& state) {
  if (state.window == nullptr) return;
  state.window->StopTimers();
  HostLog(state.window_state, L"[window] WM_DESTROY");
  AbortSwitchForShutdown(state, L"window_destroy");
  ReleaseTouchPointer(state);
  RequestHostStop(state);
  state.events->SetWindowOpen(false);
  state.window->hide();
  QCoreApplication::quit();
}

void ShowTakenOverNotice(AppState& state) {
  if (state.window == nullptr) return;
  QMessageBox::information(state.window, QString::fromWCharArray(GetProductTitle()),
                           QString::fromWCharArray(kTakenOverText));
  if (state.window != nullptr && state.events->window_open()) state.window->close();
}

}  // namespace

void HandleStatusRepaint(AppState& state) {
  state.status_post_pending.store(false);
  if (state.window == nullptr) return;
  ShowWindowOnce(state);
  if (IsStoppingOrVideoDisabled(state)) ReleaseTouchPointer(state);
  state.window->ApplyWindowTitle();
  state.window->InvalidateTitlebar();
  state.window->RefreshVideoArea();
}

void HandleWindowClose(AppState& state) {
  if (state.window == nullptr || state.close_requested.load()) return;
  state.window->StopTimers();
  HostLog(state.window_state, L"[window] WM_CLOSE");
  AbortSwitchForShutdown(state, L"window_close");
  ReleaseTouchPointer(state);
  ReleaseHeldKeys(state);
  state.close_requested.store(true);
  RequestHostStop(state);
  TellShellWindowClosed(state);
  HandleWindowDestroy(state);
}

void HandleSmokeTestTimer(AppState& state) {
  if (state.window == nullptr) return;
  state.window->StopTimers();
  HostLog(state.window_state, L"[guarded-smoketest] timeout_ms=" +
                                  std::to_wstring(state.smoke_test_timeout_ms.value_or(15000)) +
                                  L" auto_shutdown=1");
  ReleaseTouchPointer(state);
  state.close_requested.store(true);
  RequestHostStop(state);
  TellShellWindowClosed(state);
  HandleWindowDestroy(state);
}

void DispatchHostEvent(AppState& state, HostEvent& event) {
  switch (event.message) {
    case HostMessage::kStatusRepaint:
      HandleStatusRepaint(state);
      break;
    case HostMessage::kFrameGeometry:
      HandleFrameGeometryMessage(state);
      break;
    case HostMessage::kControllerStart:
      HandleControllerStartMessage(state, event.generation);
      break;
    case HostMessage::kSwitchPrepared:
      HandleSwitchPrepared(state, event.param);
      break;
    case HostMessage::kControlText:
      HandleControlTextMessage(state, event.generation, event.text);
      break;
    case HostMessage::kTakenOver:
      ShowTakenOverNotice(state);
      break;
    case HostMessage::kSwitchStatus:
      OnSwitchControllerStatus(state, event.generation, static_cast<int>(event.param));
      break;
    case HostMessage::kSwitchFirstFrame:
      OnSwitchFirstFrame(state, event.generation, event.param);
      break;
    case HostMessage::kClose:
      if (state.window != nullptr && state.events->window_open()) state.window->close();
      break;
  }
}

}  // namespace velmora::app::stream_window_host
