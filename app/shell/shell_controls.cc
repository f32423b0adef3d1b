#include "app/shell/shell_controls.h"

#include <QBitmap>
#include <QPainter>

#include "base/text_conversion.h"
#include "app/shell/logic/shell_dpi.h"
#include "app/shell/paint/shell_fonts.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

// The edits draw no frame or background of their own: the window paints the
// field frame (with its focus colour) and the icon around them.
constexpr char kBareEditStyle[] = "QLineEdit { background: transparent; border: none; color: #2A2330; }";

QLineEdit* MakeEdit(QWidget* parent, const char* name, const wchar_t* cue, bool password) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setPlaceholderText(QString::fromWCharArray(cue));
  edit->setStyleSheet(QString::fromLatin1(kBareEditStyle));
  if (password) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

ShellButton* MakeButton(QWidget* parent, const char* name, ShellButtonKind kind, const wchar_t* text,
                        const ShellState* state) {
  auto* button = new ShellButton(kind, QString::fromWCharArray(text), parent, state);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

void SetCornerShape(QWidget* control, std::int32_t dpi, std::int32_t corner_dip) {
  if (control == nullptr) return;
  const int w = control->width();
  const int h = control->height();
  if (w <= 0 || h <= 0) return;
  const int diameter = ScaleForDpi(corner_dip, dpi);
  QBitmap mask(w, h);
  mask.fill(Qt::color0);
  QPainter painter(&mask);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::color1);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // The shape spans one pixel past the control, so its right and bottom
  // edges are straight up to the corners.
  painter.drawRoundedRect(QRectF(0, 0, w + 1, h + 1), diameter / 2.0, diameter / 2.0);
  painter.end();
  control->setMask(mask);
}

}  // namespace

ShellButton::ShellButton(ShellButtonKind kind, const QString& text, QWidget* parent, const ShellState* state)
    : QPushButton(text, parent), kind_(kind), state_(state) {
  setFocusPolicy(Qt::TabFocus);
}

std::int32_t ShellButton::corner_dip() const {
  switch (kind_) {
    case ShellButtonKind::kSignIn: return 24;
    case ShellButtonKind::kModeTab:
    case ShellButtonKind::kMinimise:
    case ShellButtonKind::kClose: return 14;
    default: return 16;
  }
}

bool ShellButton::IsActiveTab() const {
  if (kind_ != ShellButtonKind::kModeTab || state_ == nullptr) return false;
  const bool password_tab = objectName() == QLatin1String("password_mode_button");
  return password_tab ? state_->login_mode == 0 : state_->login_mode == 1;
}

void ShellButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const std::int32_t dpi = state_ != nullptr ? LayoutScaleDpi(*state_) : 96;
  const bool tab_like = kind_ == ShellButtonKind::kModeTab || kind_ == ShellButtonKind::kSendCode;
  const bool disabled = !isEnabled();
  const bool pressed = isDown() && !(tab_like && disabled);
  DrawShellButtonFace(painter, {0, 0, width(), height()}, kind_, IsActiveTab(), pressed, disabled,
                      text().toStdWString(), font(), dpi);
}

ShellControls::ShellControls(QWidget* window, const ShellState* state) {
  phone_edit = MakeEdit(window, "phone_edit", L"例如：13800138000", false);
  password_edit = MakeEdit(window, "password_edit", L"请输入密码", true);
  sms_code_edit = MakeEdit(window, "sms_code_edit", L"6位验证码", false);
  send_code_button = MakeButton(window, "send_code_button", ShellButtonKind::kSendCode, L"发送验证码", state);
  remember_checkbox = new QCheckBox(QString::fromWCharArray(L"记住密码"), window);
  remember_checkbox->setObjectName(QStringLiteral("remember_checkbox"));
  remember_checkbox->setStyleSheet(QStringLiteral("QCheckBox { color: #2A2330; background: #FFF9FB; }"));
  password_mode_button =
      MakeButton(window, "password_mode_button", ShellButtonKind::kModeTab, L"密码登录", state);
  sms_mode_button = MakeButton(window, "sms_mode_button", ShellButtonKind::kModeTab, L"短信登录", state);
  login_button = MakeButton(window, "login_button", ShellButtonKind::kSignIn, L"登录", state);
  refresh_button = MakeButton(window, "refresh_button", ShellButtonKind::kRefresh, L"刷新列表", state);
  logout_button = MakeButton(window, "logout_button", ShellButtonKind::kLogout, L"退出账号", state);
  search_edit = MakeEdit(window, "search_edit", L"搜索设备名称/ID/分组", false);
  minimize_button = MakeButton(window, "minimize_button", ShellButtonKind::kMinimise, L"\u2014", state);
  close_button = MakeButton(window, "close_button", ShellButtonKind::kClose, L"\u00D7", state);
  refresh_button->hide();
  logout_button->hide();
  search_edit->hide();
}

void ShellControls::ApplyFonts(const ShellFonts& fonts, std::int32_t dpi) {
  const int margin = ScaleForDpi(40, dpi);
  for (QLineEdit* edit : {phone_edit, password_edit, sms_code_edit}) {
    edit->setFont(fonts.edit);
    edit->setTextMargins(margin, 0, margin, 0);
  }
  for (QWidget* control : std::initializer_list<QWidget*>{send_code_button, remember_checkbox, password_mode_button,
                                                           sms_mode_button, login_button, refresh_button,
                                                           logout_button}) {
    control->setFont(fonts.body);
  }
  search_edit->setFont(fonts.small);
  minimize_button->setFont(fonts.heading);
  close_button->setFont(fonts.heading);
}

void ShellControls::ApplyCornerShapes(std::int32_t dpi) {
  SetCornerShape(phone_edit, dpi, 16);
  SetCornerShape(password_edit, dpi, 16);
  SetCornerShape(sms_code_edit, dpi, 16);
  for (ShellButton* button : {password_mode_button, sms_mode_button, send_code_button, login_button, refresh_button,
                              logout_button, minimize_button, close_button}) {
    SetCornerShape(button, dpi, button->corner_dip());
  }
}

void ShellControls::ApplyPrefsToLoginForm(const ShellState& state) {
  phone_edit->setText(QString::fromStdWString(Utf8ToWide(state.prefs.phone)));
  password_edit->setText(state.prefs.remember_password
                             ? QString::fromStdWString(Utf8ToWide(state.prefs.saved_password))
                             : QString());
  sms_code_edit->clear();
  remember_checkbox->setChecked(state.prefs.remember_password);
}

std::wstring ReadWindowText(const QLineEdit* edit) {
  return edit == nullptr ? std::wstring() : edit->text().toStdWString();
}

bool IsButtonChecked(const QCheckBox* box) { return box != nullptr && box->isChecked(); }

}  // namespace velmora::app
