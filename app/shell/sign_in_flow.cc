#include "app/shell/sign_in_flow.h"

#include "base/normalization.h"
#include "base/text_conversion.h"
#include "app/shell/logic/device_helpers.h"
#include "app/shell/shell_controls.h"
#include "app/shell/shell_dialogs.h"
#include "app/shell/shell_view.h"
#include "app/shell/shell_window.h"
#include "app/shell/worker_threads.h"
#include "app/service_calls/account_refresh.h"
#include "app/service_calls/auth_calls.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {
namespace {

constexpr wchar_t kLoginCaption[] = L"VYK云手机 登录";

struct LoginRequest {
  std::shared_ptr<ShellMailbox> mailbox;
  std::uint64_t request_id = 0;
  std::uint64_t session_generation = 0;
  std::int32_t login_mode = 0;
  std::string base_url;
  std::string phone;
  std::string secret;
  bool remember_password = false;
  std::string password_to_remember;
  ShellPreferences prefs;
  std::wstring prefs_path;
  std::shared_ptr<ShellLogState> log;
};

bool IsBlank(const std::string& text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

void SetStatusAndHint(ShellState* state, const std::wstring& text) {
  state->status_text = text;
  state->page_texts.login_message = text;
}

// The sign-in form's buttons say why nothing starts while the shell exits.
bool RefuseWhileExiting(ShellWindow* window, ShellState* state, const ShellChangedCallback& on_done) {
  if (!state->runtime->exit_in_progress) return false;
  SetStatusAndHint(state, L"程序正在退出，请稍候...");
  if (on_done) on_done(window, state);
  return true;
}

void SetLoginButtonBusy(ShellWindow* window, ShellState* state, bool busy) {
  ShellButton* button = window->controls().login_button;
  if (button == nullptr) return;
  if (busy) {
    button->setText(QString::fromWCharArray(L"登录中..."));
    button->setEnabled(false);
  } else {
    button->setText(QString::fromWCharArray(state->login_mode == 1 ? L"短信登录 / 注册" : L"进入系统"));
    button->setEnabled(true);
  }
  button->repaint();
}

struct LoginForm {
  std::string base_url;
  std::string phone;
  std::string secret;
};

bool ReadLoginForm(ShellWindow* window, const ShellState* state, bool with_secret, std::wstring* error,
                   LoginForm* form) {
  if (state == nullptr) {
    *error = L"内部状态不可用。";
    return false;
  }
  LoginForm read;
  read.base_url = ResolveLoginApiBaseUrl(*state);
  read.phone = WideToUtf8(ReadWindowText(window->controls().phone_edit));
  if (with_secret) {
    read.secret = WideToUtf8(ReadWindowText(state->login_mode == 1 ? window->controls().sms_code_edit
                                                                      : window->controls().password_edit));
  }
  if (read.base_url.empty()) {
    *error = L"服务器配置不可用。";
    return false;
  }
  if (read.phone.empty() || IsBlank(read.phone)) {
    *error = with_secret ? L"请输入账号手机号。" : L"请输入手机号。";
    return false;
  }
  if (with_secret && read.secret.empty()) {
    *error = state->login_mode == 1 ? L"请输入短信验证码。" : L"请输入登录密码。";
    return false;
  }
  *form = std::move(read);
  return true;
}

void RunLoginWorker(std::unique_ptr<LoginRequest> request) {
  auto result = std::make_unique<LoginResult>();
  result->request_id = request->request_id;
  result->session_generation = request->session_generation;
  result->login_mode = request->login_mode;
  result->remember_password = request->remember_password;
  result->password_to_remember = std::move(request->password_to_remember);
  {
    ShellState private_state;
    private_state.log = request->log;
    private_state.prefs = request->prefs;
    private_state.prefs_path = request->prefs_path;
    bool password_set = true;
    if (request->login_mode == 1) {
      result->succeeded = LoginWithSmsCode(&private_state, request->base_url, request->phone, request->secret,
                                           &password_set, &result->error_text);
    } else {
      result->succeeded = LoginWithPassword(&private_state, request->base_url, request->phone, request->secret,
                                            &password_set, &result->error_text);
    }
    result->password_set = password_set;
    if (result->succeeded) {
      result->session_token = private_state.runtime->session_token;
      result->prefs = std::move(private_state.prefs);
      result->account = std::move(private_state.account);
    }
  }
  // A refused post leaves the result here, and it goes with this thread.
  request->mailbox->PostRecord(kShellMsgLoginResult, result);
}

bool StartLoginWorker(ShellWindow* window, ShellState* state, LoginForm form, bool remember,
                      std::string password_to_remember) {
  ShellRuntimeState& runtime = *state->runtime;
  if (runtime.sign_in_pending) {
    SetStatusAndHint(state, L"登录正在进行，请稍候。");
    SyncShellControls(window, state);
    return false;
  }
  runtime.sign_in_pending = true;
  runtime.sign_in_request_id = NextRequestId(runtime.sign_in_request_id);
  auto request = std::make_unique<LoginRequest>();
  request->mailbox = window->shared_mailbox();
  request->request_id = runtime.sign_in_request_id;
  request->session_generation = runtime.session_generation;
  request->login_mode = state->login_mode;
  request->base_url = std::move(form.base_url);
  request->phone = std::move(form.phone);
  request->secret = std::move(form.secret);
  request->remember_password = remember;
  request->password_to_remember = std::move(password_to_remember);
  request->prefs = state->prefs;
  request->prefs_path = state->prefs_path;
  request->log = state->log;
  auto body = [request = std::shared_ptr<LoginRequest>(std::move(request))]() mutable {
    RunLoginWorker(std::make_unique<LoginRequest>(std::move(*request)));
  };
  if (!window->StartThread(std::move(body))) {
    // No result will ever come: the sign-in must not stay refused.
    runtime.sign_in_pending = false;
    SetStatusAndHint(state, L"无法启动登录任务，请重试。");
    ShellLog(state->log, L"[shell] sign_in_worker_start_failed");
    SyncShellControls(window, state);
    return false;
  }
  return true;
}

}  // namespace

std::string ResolveLoginApiBaseUrl(const ShellState& state) {
  std::string url = NormalizeApiBaseUrl(state.prefs.api_base_url);
  return url.empty() ? std::string(kDefaultApiBaseUrl) : url;
}

void AdoptAccountData(ShellState* state, ShellAccountData&& account, std::int64_t preferred_device_id) {
  std::int64_t revision = state->account.revision;
  state->account = std::move(account);
  revision += 1;
  if (revision == 0) revision = 1;
  state->account.revision = revision;
  NormalizeDeviceSelection(state, FindDeviceIndexById(state->account, preferred_device_id));
  const auto& devices = state->account.devices;
  state->prefs.last_device_id = state->primary_index >= 0 && static_cast<std::size_t>(state->primary_index) < devices.size()
                                    ? devices[static_cast<std::size_t>(state->primary_index)].id
                                    : 0;
}

void HandleLoginClick(QWidget* widget, ShellState* state, const ShellChangedCallback& on_done) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || state->runtime->logout_in_progress) return;
  if (RefuseWhileExiting(window, state, on_done)) return;
  std::wstring error;
  LoginForm form;
  if (!ReadLoginForm(window, state, true, &error, &form)) {
    SetStatusAndHint(state, error.empty() ? L"登录信息不完整。" : error);
    if (on_done) on_done(window, state);
    ShowShellMessageBox(window, state->status_text, kLoginCaption, ShellBoxIcon::kWarning);
    return;
  }
  const bool password_mode = state->login_mode != 1;
  const bool remember = password_mode && IsButtonChecked(window->controls().remember_checkbox);
  std::string to_remember = password_mode ? form.secret : std::string();
  if (StartLoginWorker(window, state, std::move(form), remember, std::move(to_remember))) {
    SetStatusAndHint(state, L"正在登录并加载设备...");
    SetLoginButtonBusy(window, state, true);
    if (on_done) {
      on_done(window, state);
    } else {
      window->update();
    }
  } else if (on_done) {
    on_done(window, state);
  }
}

void HandleLoginResult(QWidget* widget, ShellState* state, std::unique_ptr<LoginResult> result) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || !result) return;
  ShellRuntimeState& runtime = *state->runtime;
  const WorkerResultCheck check = CheckWorkerResult(runtime, runtime.sign_in_pending, runtime.sign_in_request_id,
                                                    result->request_id, result->session_generation);
  if (check.matched) SetLoginButtonBusy(window, state, false);
  if (!check.adopt) return;
  if (!result->succeeded) {
    SetStatusAndHint(state, result->error_text.empty() ? L"登录失败。" : result->error_text);
    SyncShellControls(window, state);
    ShowShellMessageBox(window, state->status_text, kLoginCaption, ShellBoxIcon::kWarning);
    return;
  }
  runtime.session_token = result->session_token;
  runtime.password_set = result->password_set;
  if (result->login_mode != 1) {
    result->prefs.remember_password = result->remember_password;
    result->prefs.saved_password = result->remember_password ? result->password_to_remember : std::string();
  }
  const std::int64_t preferred = result->prefs.last_device_id;
  state->prefs = std::move(result->prefs);
  AdoptAccountData(state, std::move(result->account), preferred);
  ++runtime.session_generation;
  SaveShellPreferences(state->prefs_path, state->prefs);
  std::wstring final_text = state->account.devices.empty() ? L"登录成功，但当前账号下没有可用设备。"
                                                            : L"登录成功，已进入工作台。";
  if (!result->password_set) {
    std::string password;
    if (RunSetPasswordDialog(window, *state, &password)) {
      SetStatusAndHint(state, L"正在设置密码...");
      window->update();
      std::wstring error;
      if (SetInitialPassword(state, password, &error)) {
        runtime.password_set = true;
        final_text = L"密码设置成功，已进入工作台。";
      } else {
        ShowShellMessageBox(window, error.empty() ? L"密码设置失败。" : error, L"VYK云手机 设置密码",
                            ShellBoxIcon::kWarning);
      }
    }
  }
  // A sign-out or exit may have started while the dialog ran.
  if (runtime.exit_in_progress || runtime.logout_in_progress) return;
  state->active_view = kDashboardView;
  state->status_text = final_text;
  ShellLog(state->log, L"[shell] sms_login_ok phone=" + Utf8ToWide(state->prefs.phone) + L" devices=" +
                           std::to_wstring(state->account.devices.size()));
  ApplyShellView(window, state);
  if (!runtime.silent_update_checked) {
    runtime.silent_update_checked = true;
    window->page_actions().StartUpdateCheck(*window, *state, false);
  }
}

void HandleSendSmsCodeClick(QWidget* widget, ShellState* state, const ShellChangedCallback& on_done) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || state->runtime->logout_in_progress) return;
  if (RefuseWhileExiting(window, state, on_done)) return;
  ShellButton* button = window->controls().send_code_button;
  button->setText(QString::fromWCharArray(L"发送中..."));
  button->setEnabled(false);
  button->repaint();
  SetStatusAndHint(state, L"验证码发送中...");
  window->update();
  std::wstring error;
  LoginForm form;
  bool ok = ReadLoginForm(window, state, false, &error, &form);
  if (ok) ok = SendSmsCode(state, form.base_url, form.phone, &error);
  const std::wstring& label = state->page_texts.send_code_label;
  button->setText(QString::fromStdWString(label.empty() ? L"发送验证码" : label));
  button->setEnabled(true);
  if (ok) {
    state->status_text = L"验证码已发送，请留意短信。";
    ShellLog(state->log, L"[shell] sms_code_sent phone=" + Utf8ToWide(state->prefs.phone));
    if (on_done) on_done(window, state);
    return;
  }
  state->status_text = error.empty() ? L"验证码发送失败。" : error;
  if (on_done) on_done(window, state);
  ShowShellMessageBox(window, state->status_text, L"VYK云手机 短信登录", ShellBoxIcon::kWarning);
}

}  // namespace velmora::app
