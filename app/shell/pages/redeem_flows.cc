#include "app/shell/pages/redeem_flows.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "app/shell/pages/page_ui.h"
#include "app/shell/pages/redeem_texts.h"
#include "app/shell/paint/shell_fonts.h"
#include "app/shell/shell_dialogs.h"
#include "app/shell/shell_view.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/account_refresh.h"
#include "app/service_calls/service_call.h"
#include "app/service_calls/voucher_calls.h"

namespace velmora::app {
namespace {

constexpr wchar_t kVoucherCaption[] = L"VYK云手机 激活码";
constexpr wchar_t kCodeCaption[] = L"VYK云手机 授权码";
constexpr wchar_t kRefreshCaption[] = L"VYK云手机 刷新设备";
constexpr unsigned kRenewDeviceMenuBase = 0x7500;

class ActivationModeDialog : public QDialog {
 public:
  explicit ActivationModeDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("VelmoraShellActivationModeDialog"));
    setWindowTitle(QString::fromWCharArray(L"激活码用途"));
    setFixedSize(392, 236);
    if (owner != nullptr) {
      const QRect o = owner->frameGeometry();
      move(o.left() + (o.width() - width()) / 2, o.top() + (o.height() - height()) / 2);
    }
    const QFont font = MakeShellFont(16, 400, 96);
    auto* label = new QLabel(QString::fromWCharArray(L"请选择激活码用途"), this);
    label->setGeometry(24, 24, 392 - 48, 24);
    fresh_ = new QRadioButton(QString::fromWCharArray(L"新开设备"), this);
    fresh_->setObjectName(QStringLiteral("activation_new"));
    fresh_->setGeometry(24, 62, 392 - 48, 30);
    renew_ = new QRadioButton(QString::fromWCharArray(L"续费设备"), this);
    renew_->setObjectName(QStringLiteral("activation_renew"));
    renew_->setGeometry(24, 100, 392 - 48, 30);
    auto* cancel = new QPushButton(QString::fromWCharArray(L"取消"), this);
    cancel->setObjectName(QStringLiteral("activation_cancel"));
    cancel->setGeometry(392 - 24 - 12 - 2 * 104, 146, 104, 40);
    auto* next = new QPushButton(QString::fromWCharArray(L"下一步"), this);
    next->setObjectName(QStringLiteral("activation_next"));
    next->setGeometry(392 - 24 - 104, 146, 104, 40);
    next->setDefault(true);
    for (QWidget* control : std::initializer_list<QWidget*>{label, fresh_, renew_, cancel, next}) {
      control->setFont(font);
    }
    fresh_->setChecked(true);
    fresh_->setFocus();
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(next, &QPushButton::clicked, this, &QDialog::accept);
  }
  std::string purpose() const { return renew_->isChecked() ? "renew" : "new"; }

 private:
  QRadioButton* fresh_ = nullptr;
  QRadioButton* renew_ = nullptr;
};

// The steps both redemptions end with once the service said yes.
void FinishRedemption(QWidget* window, ShellState* state, const wchar_t* success_status, const std::wstring& summary,
                      const wchar_t* caption) {
  std::wstring error;
  const bool refreshed = RefreshDevicesAndLeases(state, &error);
  state->status_text = refreshed ? success_status : L"兑换成功，但设备列表刷新失败。";
  LayoutShellWindow(window, state);
  SyncThumbnailManager(window, state);
  SyncShellControls(window, state);
  InformBox(window, summary, caption);
  if (!refreshed && !error.empty() && FlowMayGoOn(state)) WarnBox(window, error, kRefreshCaption);
}

// Not signed in: the status line says so. Exit or sign-out: nothing.
bool MayRedeem(QWidget* window, ShellState* state) {
  if (window == nullptr || state == nullptr) return false;
  if (state->runtime->session_token.empty()) {
    SetStatusText(window, state, L"当前未登录。");
    return false;
  }
  return !state->runtime->exit_in_progress && !state->runtime->logout_in_progress;
}

// The code the user typed, trimmed; nothing when the prompt was dismissed,
// the shell began to exit, or the code is empty (which is said in a box).
std::optional<std::wstring> PromptCode(QWidget* window, ShellState* state, const wchar_t* title,
                                       const wchar_t* label, const wchar_t* example, const wchar_t* ok_text,
                                       const wchar_t* empty_text, const wchar_t* caption) {
  std::wstring code;
  if (!PromptText(window, state, title, label, L"", example, ok_text, &code) || !FlowMayGoOn(state)) {
    return std::nullopt;
  }
  code = TrimWide(code);
  if (code.empty()) {
    WarnBox(window, empty_text, caption);
    return std::nullopt;
  }
  return code;
}

// A refused step: the service's text, or the fallback, on the status line
// and in a warning box.
void ShowFailure(QWidget* window, ShellState* state, const std::wstring& error, const wchar_t* fallback,
                 const wchar_t* caption) {
  SetStatusText(window, state, TextOr(error, fallback));
  WarnBox(window, state->status_text, caption);
}

}  // namespace

std::optional<std::string> ShowActivationModeDialog(QWidget* window, ShellState*) {
  ActivationModeDialog dialog(window);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.purpose();
}

void RunActivationCodeRedemption(QWidget* window, ShellState* state) {
  if (!MayRedeem(window, state)) return;
  const auto purpose = ShowActivationModeDialog(window, state);
  if (!purpose || !FlowMayGoOn(state)) return;
  const std::optional<std::wstring> code =
      PromptCode(window, state, L"激活码兑换", *purpose == "renew" ? L"请输入续费激活码" : L"请输入激活码",
                 L"例如：A1B2C3D4", L"校验", L"请输入激活码。", kVoucherCaption);
  if (!code) return;
  SetStatusText(window, state, L"正在校验激活码...");
  ActivationCodeInfo info;
  std::wstring error;
  if (!CheckActivationCode(state, *code, *purpose, &info, &error)) {
    ShowFailure(window, state, error, L"激活码校验失败。", kVoucherCaption);
    return;
  }
  std::optional<RenewableDevice> device;
  if (*purpose == "renew") {
    if (info.renewable_devices.empty()) {
      InformBox(window, L"当前账号没有可续费的该套餐设备。", kVoucherCaption);
      return;
    }
    std::vector<std::wstring> labels;
    for (const RenewableDevice& candidate : info.renewable_devices) labels.push_back(RenewDeviceMenuLabel(candidate));
    const auto chosen = ShowIndexMenu(window, kRenewDeviceMenuBase, labels);
    if (!chosen || !FlowMayGoOn(state) || info.renewable_devices[*chosen].device_id <= 0) return;
    device = info.renewable_devices[*chosen];
  }
  if (!ConfirmBox(window, BuildActivationConfirmText(info, *purpose, device ? &*device : nullptr), kVoucherCaption) ||
      !FlowMayGoOn(state)) {
    return;
  }
  SetStatusText(window, state, L"正在兑换激活码...");
  ActivationRedeemResult result;
  if (!RedeemActivationCode(state, *code, *purpose, device ? device->device_id : 0, &result, &error)) {
    ShowFailure(window, state, error, L"激活码兑换失败。", kVoucherCaption);
    return;
  }
  FinishRedemption(window, state, L"激活码兑换成功。", BuildActivationRedeemSummary(result), kVoucherCaption);
}

void RunAuthorizationCodeRedemption(QWidget* window, ShellState* state) {
  if (!MayRedeem(window, state)) return;
  const std::optional<std::wstring> code = PromptCode(window, state, L"授权码兑换", L"请输入授权码",
                                                      L"例如：AQ-ABCD-EFGH-IJKL", L"兑换", L"请输入授权码。",
                                                      kCodeCaption);
  if (!code) return;
  SetStatusText(window, state, L"正在兑换授权码...");
  LeaseAuthRedeemResult result;
  std::wstring error;
  if (!RedeemLeaseAuthCode(state, *code, &result, &error)) {
    ShowFailure(window, state, error, L"授权码兑换失败。", kCodeCaption);
    return;
  }
  FinishRedemption(window, state, L"授权码兑换成功。", BuildLeaseAuthRedeemSummary(result), kCodeCaption);
}

}  // namespace velmora::app
