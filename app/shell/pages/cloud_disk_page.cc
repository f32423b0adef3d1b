#include "app/shell/pages/cloud_disk_page.h"

#include <QFileDialog>

#include "app/shell/logic/device_helpers.h"
#include "app/shell/logic/device_selection.h"
#include "app/shell/pages/page_ui.h"
#include "app/shell/pages/push_targets.h"
#include "app/shell/shell_view.h"
#include "app/shell/shell_window.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

// The cloud-drive page's two buttons among the layout's page rectangles.
constexpr std::size_t kChooseDevicesSlot = 12;
constexpr std::size_t kUploadSlot = 13;

bool Contains(const ShellRect& rect, std::int32_t x, std::int32_t y) {
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

bool IsCloudDiskPageActive(const ShellState& state) {
  return state.active_view == kDashboardView && state.active_page == 2;
}

std::optional<std::int64_t> CloudFileIdAtRow(const ShellState& state, int row) {
  const std::vector<std::int64_t>& ids = state.frame.file_row_ids;
  if (row < 0 || static_cast<std::size_t>(row) >= ids.size() || ids[static_cast<std::size_t>(row)] <= 0) {
    return std::nullopt;
  }
  return ids[static_cast<std::size_t>(row)];
}

int HitRow(const std::vector<ShellRect>& rects, std::int32_t x, std::int32_t y) {
  for (std::size_t i = 0; i < rects.size(); ++i) {
    if (Contains(rects[i], x, y)) return static_cast<int>(i);
  }
  return -1;
}

struct Guarded {
  std::uint64_t operation_id = 0;
  std::uint64_t generation = 0;
  std::string base_url;
  std::string token;
};

// One operation at a time between two sign-outs.
std::optional<Guarded> BeginCloudDiskOperation(QWidget* window, ShellState* state, const std::wstring& busy_text) {
  if (window == nullptr || state == nullptr) return std::nullopt;
  ShellRuntimeState& runtime = *state->runtime;
  if (runtime.exit_in_progress || runtime.logout_in_progress) return std::nullopt;
  if (runtime.session_token.empty()) {
    SetStatusText(window, state, L"当前未登录。");
    return std::nullopt;
  }
  if (runtime.cloud_disk_op_pending) {
    SetStatusText(window, state, L"当前云盘操作正在进行，请稍候。");
    return std::nullopt;
  }
  runtime.cloud_disk_op_id = NextRequestId(runtime.cloud_disk_op_id);
  runtime.cloud_disk_op_pending = true;
  SetStatusText(window, state, busy_text);
  return Guarded{runtime.cloud_disk_op_id, runtime.session_generation, state->prefs.api_base_url,
                 runtime.session_token};
}

bool StartOperation(QWidget* window, ShellState* state, CloudDiskTask task, const std::wstring& busy_text) {
  const auto guarded = BeginCloudDiskOperation(window, state, busy_text);
  if (!guarded) return false;
  task.operation_id = guarded->operation_id;
  task.session_generation = guarded->generation;
  task.base_url = guarded->base_url;
  task.token = guarded->token;
  ShellWindow* shell = ShellWindow::From(window);
  const CloudDiskKind kind = task.kind;
  const bool started =
      shell != nullptr && shell->StartThread([mailbox = shell->shared_mailbox(), task = std::move(task)] {
        auto message = std::make_unique<CloudDiskResultMessage>();
        message->result = RunCloudDiskTask(task);
        mailbox->PostRecord(kShellMsgCloudDiskResult, message);
      });
  if (!started) {
    // No worker will ever answer: the operation ends here.
    state->runtime->cloud_disk_op_pending = false;
    SetStatusText(window, state, CloudDiskStartFailureText(kind));
    return false;
  }
  return true;
}

void OpenPushTargetSelection(QWidget* window, ShellState* state) {
  if (!state->multi_select) ToggleMultiSelectMode(state);
  SetActivePage(window, state, 0, [](QWidget* w, ShellState* s) { SyncShellControls(w, s); });
  const int selected = SelectedDeviceCount(*state);
  const int pushable = CountPushTargets(*state);
  if (selected <= 0) {
    state->status_text = L"已切换到云机页，已进入选择模式，请勾选要接收云盘文件的设备。";
  } else if (pushable <= 0) {
    state->status_text = L"已切换到云机页，请勾选至少 1 台在租设备。";
  } else {
    state->status_text = L"已切换到云机页，可继续调整勾选设备后回到云盘批量推送。";
  }
  LayoutShellWindow(window, state);
  SyncShellControls(window, state);
}

void HandleCloudDiskUploadClick(QWidget* window, ShellState* state) {
  if (state->runtime->session_token.empty()) {
    SetStatusText(window, state, L"当前未登录。");
    return;
  }
  const auto path = PickCloudUploadFile(window);
  if (!path || path->empty() || !FlowMayGoOn(state)) return;
  StartCloudDiskUpload(window, state, *path, CollectPushTargets(*state));
}

void HandleCloudFilePushClick(QWidget* window, ShellState* state, int row) {
  const auto file_id = CloudFileIdAtRow(*state, row);
  if (!file_id) return;
  std::vector<PushTarget> targets = CollectPushTargets(*state);
  if (targets.empty()) {
    SetStatusText(window, state,
                  HasSelectedDevices(*state) ? L"已勾选的设备中没有在租设备，请重新选择后再推送。"
                                             : L"请先在云机页勾选至少 1 台在租设备。");
    return;
  }
  StartCloudDiskPush(window, state, *file_id, std::move(targets));
}

void HandleCloudFileDeleteClick(QWidget* window, ShellState* state, int row) {
  const auto file_id = CloudFileIdAtRow(*state, row);
  if (!file_id) return;
  if (!ConfirmBox(window, L"确认删除该云盘文件？", L"VYK云手机 云盘删除") || !FlowMayGoOn(state)) return;
  StartCloudDiskDelete(window, state, *file_id);
}

}  // namespace

bool HandleCloudDiskClick(QWidget* window, ShellState* state, std::int32_t x, std::int32_t y) {
  if (window == nullptr || state == nullptr || !IsCloudDiskPageActive(*state)) return false;
  const ShellFrameRects& frame = state->frame;
  if (Contains(frame.page_rects[kChooseDevicesSlot], x, y)) {
    OpenPushTargetSelection(window, state);
  } else if (Contains(frame.page_rects[kUploadSlot], x, y)) {
    HandleCloudDiskUploadClick(window, state);
  } else if (const int push_row = HitRow(frame.file_push_button_rects, x, y); push_row >= 0) {
    HandleCloudFilePushClick(window, state, push_row);
  } else if (const int delete_row = HitRow(frame.file_delete_button_rects, x, y); delete_row >= 0) {
    HandleCloudFileDeleteClick(window, state, delete_row);
  } else {
    return false;
  }
  return true;
}

bool StartCloudDiskListRefresh(QWidget* window, ShellState* state, const std::wstring& busy_text,
                               std::wstring done_text) {
  CloudDiskTask task;
  task.kind = CloudDiskKind::kListRefresh;
  task.done_text = std::move(done_text);
  return StartOperation(window, state, std::move(task), busy_text);
}

bool StartCloudDiskUpload(QWidget* window, ShellState* state, std::wstring path, std::vector<PushTarget> targets) {
  CloudDiskTask task;
  task.kind = CloudDiskKind::kUpload;
  task.path = std::move(path);
  task.targets = std::move(targets);
  return StartOperation(window, state, std::move(task), CloudDiskBusyText(CloudDiskKind::kUpload));
}

bool StartCloudDiskPush(QWidget* window, ShellState* state, std::int64_t file_id, std::vector<PushTarget> targets) {
  if (window == nullptr || state == nullptr) return false;
  if (targets.empty()) {
    SetStatusText(window, state, L"请先在云机页勾选至少 1 台在租设备。");
    return false;
  }
  CloudDiskTask task;
  task.kind = CloudDiskKind::kPush;
  task.file_id = file_id;
  task.targets = std::move(targets);
  return StartOperation(window, state, std::move(task), CloudDiskBusyText(CloudDiskKind::kPush));
}

bool StartCloudDiskDelete(QWidget* window, ShellState* state, std::int64_t file_id) {
  CloudDiskTask task;
  task.kind = CloudDiskKind::kDelete;
  task.file_id = file_id;
  return StartOperation(window, state, std::move(task), CloudDiskBusyText(CloudDiskKind::kDelete));
}

void HandleCloudDiskResult(QWidget* window, ShellState* state, std::unique_ptr<CloudDiskResultMessage> message) {
  if (window == nullptr || state == nullptr || !message) return;
  ShellRuntimeState& runtime = *state->runtime;
  CloudDiskResult& result = message->result;
  // Operation ids are never reset, and a sign-out changes the generation:
  // a result that outlived its session ends nothing of the next one.
  const bool current =
      result.operation_id == runtime.cloud_disk_op_id && result.session_generation == runtime.session_generation;
  if (current) runtime.cloud_disk_op_pending = false;
  if (runtime.exit_in_progress || !current || runtime.logout_in_progress) return;
  if (result.has_files) {
    state->cloud_files = std::move(result.files);
    ++state->cloud_files_revision;
    if (IsCloudDiskPageActive(*state)) LayoutShellWindow(window, state);
  }
  if (!result.status_text.empty()) state->status_text = result.status_text;
  SyncShellControls(window, state);
  if (result.show_message && !result.message_text.empty()) {
    WarnBox(window, result.message_text, TextOr(result.message_caption, L"VYK云手机"));
  }
}

void ResetCloudDiskOperation(ShellState* state) {
  if (state == nullptr) return;
  state->runtime->cloud_disk_op_pending = false;
}

std::optional<std::wstring> PickCloudUploadFile(QWidget* window) {
  QFileDialog dialog(window, QString::fromWCharArray(L"选择要上传到云盘的文件"));
  dialog.setObjectName(QStringLiteral("cloud_upload_dialog"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setNameFilters({QString::fromWCharArray(L"安装包与压缩包 (*.apk *.zip)"),
                         QString::fromWCharArray(L"所有文件 (*)")});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdWString();
}

}  // namespace velmora::app
