#include "app/shell/pages/update_flows.h"

#include "app/shell/logic/device_helpers.h"
#include "app/shell/pages/page_ui.h"
#include "app/shell/shell_view.h"
#include "app/shell/shell_window.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

constexpr wchar_t kUpdateCaption[] = L"VYK云手机在线更新";

bool CleanupRunning(const ShellState& state) {
  return state.runtime->exit_in_progress || state.runtime->logout_in_progress;
}

}  // namespace

UpdateController::UpdateController(UpdateDownloadOptions download_options)
    : download_options_(std::move(download_options)) {}

UpdateController::~UpdateController() {
  if (progress_window_) delete progress_window_.data();
}

bool UpdateController::BeginOperation(QWidget* window, ShellState* state, const wchar_t* text, bool manual,
                                      std::uint64_t* id, std::uint64_t* generation) {
  if (window == nullptr || state == nullptr || CleanupRunning(*state)) return false;
  ShellRuntimeState& runtime = *state->runtime;
  if (runtime.update_op_pending) {
    if (manual) SetStatusText(window, state, L"当前更新操作正在进行，请稍候。");
    return false;
  }
  runtime.update_op_id = NextRequestId(runtime.update_op_id);
  runtime.update_op_pending = true;
  if (manual) SetStatusText(window, state, text);
  *id = runtime.update_op_id;
  *generation = runtime.session_generation;
  return true;
}

void UpdateController::EndOperation(ShellState* state) {
  state->runtime->update_op_pending = false;
}

void UpdateController::CloseProgressWindow(ShellState* state) {
  if (state != nullptr) {
    state->runtime->update_window_op_id = 0;
    state->runtime->update_expected_bytes = 0;
  }
  if (progress_window_) {
    progress_window_->hide();
    progress_window_->deleteLater();
    progress_window_.clear();
  }
}

bool UpdateController::StartUpdateCheck(QWidget* window, ShellState* state, bool manual) {
  std::uint64_t id = 0;
  std::uint64_t generation = 0;
  if (!BeginOperation(window, state, L"正在检查更新...", manual, &id, &generation)) return false;
  ShellWindow* shell = ShellWindow::From(window);
  const bool started =
      shell != nullptr &&
      shell->StartThread([mailbox = shell->shared_mailbox(), url = state->prefs.update_manifest_url, generation, id,
                          manual] {
        auto message = std::make_unique<UpdateResultMessage>();
        message->result = RunShellAppUpdateCheck(url, generation, id, manual);
        mailbox->PostRecord(kShellMsgUpdateResult, message);
      });
  if (!started) {
    EndOperation(state);
    if (manual) {
      SetStatusText(window, state, L"更新操作失败。");
      WarnBox(window, state->status_text, kUpdateCaption);
    }
    return false;
  }
  return true;
}

bool UpdateController::BeginDownload(QWidget* window, ShellState* state, ShellAppUpdateInfo update) {
  std::uint64_t id = 0;
  std::uint64_t generation = 0;
  if (!BeginOperation(window, state, L"正在下载更新...", true, &id, &generation)) return false;
  CloseProgressWindow(state);
  const std::uint64_t expected = update.size > 0 ? static_cast<std::uint64_t>(update.size) : 0;
  progress_window_ = new UpdateProgressWindow(window, id, expected);
  state->runtime->update_window_op_id = id;
  state->runtime->update_expected_bytes = expected;
  progress_window_->show();

  ShellWindow* shell = ShellWindow::From(window);
  const bool started =
      shell != nullptr &&
      shell->StartThread([mailbox = shell->shared_mailbox(), update = std::move(update), generation, id,
                          options = download_options_] {
        auto post_progress = [&mailbox, generation, id](const ShellAppUpdateProgress& progress) {
          auto message = std::make_unique<UpdateProgressMessage>();
          message->session_generation = generation;
          message->operation_id = id;
          message->progress = progress;
          mailbox->PostRecord(kShellMsgUpdateProgress, message);
        };
        auto message = std::make_unique<UpdateResultMessage>();
        message->result = RunShellAppUpdateDownload(update, generation, id, post_progress, options);
        mailbox->PostRecord(kShellMsgUpdateResult, message);
      });
  if (!started) {
    EndOperation(state);
    CloseProgressWindow(state);
    SetStatusText(window, state, L"更新操作失败。");
    WarnBox(window, state->status_text, kUpdateCaption);
    return false;
  }
  return true;
}

void UpdateController::HandleUpdateResult(QWidget* window, ShellState* state,
                                          std::unique_ptr<UpdateResultMessage> message) {
  if (window == nullptr || state == nullptr || !message) return;
  ShellAppUpdateResult& result = message->result;
  ShellRuntimeState& runtime = *state->runtime;
  // Operation ids are never reset, and a sign-out changes the generation:
  // a result that outlived its session ends nothing of the next one.
  const bool current =
      result.operation_id == runtime.update_op_id && result.session_generation == runtime.session_generation;
  if (current) {
    CloseProgressWindow(state);
    EndOperation(state);
  }
  if (!current || CleanupRunning(*state)) return;
  if (!result.success) {
    if (!result.manual) return;
    SetStatusText(window, state, TextOr(result.error_text, L"更新操作失败。"));
    WarnBox(window, state->status_text, kUpdateCaption);
    return;
  }
  if (!result.status_text.empty()) SetStatusText(window, state, result.status_text);
  if (result.kind == UpdateResultKind::kDownload) {
    // Nothing downloaded is run: the verified package is the user's to
    // install, and the shell stays open, a forced update too.
    InformBox(window, BuildUpdateDownloadedText(result.update, result.installer_path), kUpdateCaption);
    return;
  }
  if (!result.update_available) {
    if (result.manual) InformBox(window, L"当前已是最新版本。", kUpdateCaption);
    return;
  }
  const std::wstring caption = TextOr(result.update.title, kUpdateCaption);
  const std::wstring text = BuildUpdateOfferText(result.update);
  const bool accepted = result.update.IsForced()
                            ? (ShowPageBox(window, text, caption, PageBoxIcon::kInformation), true)
                            : AskYesNo(window, text, caption);
  if (accepted && FlowMayGoOn(state)) BeginDownload(window, state, std::move(result.update));
}

void UpdateController::HandleUpdateProgress(QWidget* window, ShellState* state,
                                            std::unique_ptr<UpdateProgressMessage> message) {
  if (window == nullptr || state == nullptr || !message || CleanupRunning(*state)) return;
  const ShellRuntimeState& runtime = *state->runtime;
  if (message->operation_id != runtime.update_op_id || message->session_generation != runtime.session_generation) {
    return;
  }
  if (progress_window_ && progress_window_->operation_id() == message->operation_id) {
    progress_window_->Apply(message->progress);
  }
}

void UpdateController::ResetUpdateState(ShellState* state) {
  if (state == nullptr) return;
  EndOperation(state);
  state->runtime->silent_update_checked = false;
  CloseProgressWindow(state);
}

}  // namespace velmora::app
