#include "app/shell/account_refresh_flow.h"

#include "app/shell/logic/device_helpers.h"
#include "app/shell/logic/device_selection.h"
#include "app/shell/shell_dialogs.h"
#include "app/shell/shell_view.h"
#include "app/shell/shell_window.h"
#include "app/shell/sign_in_flow.h"
#include "app/shell/worker_threads.h"
#include "app/service_calls/account_refresh.h"

namespace velmora::app {
namespace {

struct AccountRefreshRequest {
  std::shared_ptr<ShellMailbox> mailbox;
  std::uint64_t request_id = 0;
  std::uint64_t session_generation = 0;
  ShellPreferences prefs;
  std::wstring prefs_path;
  std::shared_ptr<ShellLogState> log;
  std::string token;
};

void RunAccountRefreshWorker(const AccountRefreshRequest& request) {
  auto result = std::make_unique<AccountRefreshResult>();
  result->request_id = request.request_id;
  result->session_generation = request.session_generation;
  {
    ShellState private_state;
    private_state.log = request.log;
    private_state.prefs = request.prefs;
    private_state.prefs_path = request.prefs_path;
    private_state.runtime->session_token = request.token;
    result->succeeded = RefreshDevicesAndLeases(&private_state, &result->error_text);
    if (result->succeeded) result->account = std::move(private_state.account);
  }
  request.mailbox->PostRecord(kShellMsgRefreshResult, result);
}

}  // namespace

std::int64_t GetPrimaryDeviceId(const ShellState& state) { return DeviceIdAt(state, state.primary_index); }

void HandleRefreshClick(QWidget* widget, ShellState* state, const ShellChangedCallback& on_done) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || state->runtime->logout_in_progress) return;
  ShellLog(state->log, L"[shell-refresh] command nav=" + std::to_wstring(state->active_page) + L" inflight=" +
                           (state->runtime->refresh_pending ? L"1" : L"0"));
  if (state->runtime->exit_in_progress) {
    state->status_text = L"程序正在退出，请稍候...";
    state->page_texts.login_message = state->status_text;
    if (on_done) on_done(window, state);
    return;
  }
  if (state->active_view == kDashboardView && state->active_page == 2) {
    window->page_actions().StartCloudDiskListRefresh(*window, *state, L"正在刷新网盘文件...", L"网盘文件已刷新。");
    return;
  }
  StartAccountRefreshWorker(window, state);
}

void StartAccountRefreshWorker(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  ShellRuntimeState& runtime = *state->runtime;
  if (runtime.session_token.empty()) {
    state->status_text = L"当前未登录。";
    SyncShellControls(window, state);
    return;
  }
  if (runtime.refresh_pending) {
    state->status_text = L"设备列表刷新正在进行，请稍候。";
    SyncShellControls(window, state);
    return;
  }
  runtime.refresh_pending = true;
  runtime.refresh_request_id = NextRequestId(runtime.refresh_request_id);
  state->status_text = L"正在刷新设备列表...";
  SyncShellControls(window, state);
  auto request = std::make_shared<AccountRefreshRequest>();
  request->mailbox = window->shared_mailbox();
  request->request_id = runtime.refresh_request_id;
  request->session_generation = runtime.session_generation;
  request->prefs = state->prefs;
  request->prefs_path = state->prefs_path;
  request->log = state->log;
  request->token = runtime.session_token;
  if (!window->StartThread([request] { RunAccountRefreshWorker(*request); })) {
    runtime.refresh_pending = false;
    state->status_text = L"无法启动刷新任务，请重试。";
    ShellLog(state->log, L"[shell-refresh] worker_start_failed");
    SyncShellControls(window, state);
  }
}

void HandleAccountRefreshResult(QWidget* widget, ShellState* state, std::unique_ptr<AccountRefreshResult> result) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || !result) return;
  ShellRuntimeState& runtime = *state->runtime;
  if (!CheckWorkerResult(runtime, runtime.refresh_pending, runtime.refresh_request_id, result->request_id,
                         result->session_generation)
           .adopt) {
    return;
  }
  if (!result->succeeded) {
    state->status_text = result->error_text.empty() ? L"设备列表刷新失败。" : result->error_text;
    SyncShellControls(window, state);
    ShowShellMessageBox(window, state->status_text, L"VYK云手机 刷新设备", ShellBoxIcon::kWarning);
    return;
  }
  std::int64_t preferred = GetPrimaryDeviceId(*state);
  if (preferred <= 0) preferred = state->prefs.last_device_id;
  AdoptAccountData(state, std::move(result->account), preferred);
  const bool empty = state->account.devices.empty();
  state->status_text = empty ? L"设备列表已刷新，当前账号下没有可用设备。" : L"设备列表已刷新。";
  ApplyShellView(window, state);
  if (!empty) {
    const bool restarted = window->thumbnail_wall().RestartAfterRefresh(*window, *state);
    ShellLog(state->log, std::wstring(L"[shell-refresh] thumbnails_refresh_requested result=") +
                             (restarted ? L"1" : L"0"));
  }
}

}  // namespace velmora::app
