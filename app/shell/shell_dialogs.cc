#include "app/shell/shell_dialogs.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "base/text_conversion.h"
#include "app/shell/logic/shell_dpi.h"
#include "app/shell/paint/shell_fonts.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

void CentreOn(QWidget* dialog, QWidget* owner, int w, int h) {
  dialog->resize(w, h);
  if (owner == nullptr) return;
  const QRect o = owner->frameGeometry();
  dialog->move(o.left() + (o.width() - w) / 2, o.top() + (o.height() - h) / 2);
}

// The first-login password: closing and Escape are refused with a notice.
class SetPasswordDialog : public QDialog {
 public:
  SetPasswordDialog(QWidget* owner, std::int32_t dpi) : QDialog(owner) {
    setObjectName(QStringLiteral("VelmoraSetPasswordDialog"));
    setWindowTitle(QString::fromWCharArray(L"首次登录请设置密码"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto S = [dpi](int v) { return ScaleForDpi(v, dpi); };
    const int w = S(380);
    const QFont font = MakeShellFont(16, 400, dpi);
    auto* notice = new QLabel(QString::fromWCharArray(L"短信登录成功，请设置登录密码。下次可直接使用密码登录。"), this);
    notice->setWordWrap(true);
    notice->setGeometry(S(24), S(24), w - 2 * S(24), S(44));
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("set_password_edit"));
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setPlaceholderText(QString::fromWCharArray(L"请输入登录密码"));
    edit_->setGeometry(S(24), S(86), w - 2 * S(24), S(42));
    auto* confirm = new QPushButton(QString::fromWCharArray(L"确认"), this);
    confirm->setObjectName(QStringLiteral("set_password_confirm"));
    confirm->setDefault(true);
    confirm->setGeometry(w - S(24) - S(112), S(148), S(112), S(42));
    for (QWidget* control : std::initializer_list<QWidget*>{notice, edit_, confirm}) control->setFont(font);
    QObject::connect(confirm, &QPushButton::clicked, this, [this] { OnConfirm(); });
    CentreOn(this, owner, w, S(220));
    edit_->setFocus();
  }
  const std::wstring& password() const { return password_; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    ShowShellMessageBox(this, L"请先设置登录密码。", L"设置密码", ShellBoxIcon::kInformation);
  }
  void reject() override { ShowShellMessageBox(this, L"请先设置登录密码。", L"设置密码", ShellBoxIcon::kInformation); }

 private:
  void OnConfirm() {
    const std::wstring text = edit_->text().toStdWString();
    if (text.empty()) {
      ShowShellMessageBox(this, L"请输入密码。", L"设置密码", ShellBoxIcon::kWarning);
      return;
    }
    password_ = text;
    accept();
  }

  QLineEdit* edit_ = nullptr;
  std::wstring password_;
};

class TextInputDialog : public QDialog {
 public:
  TextInputDialog(QWidget* owner, std::int32_t dpi, const std::wstring& title, const std::wstring& prompt,
                  const std::wstring& initial, const std::wstring& cue, const std::wstring& ok, bool password)
      : QDialog(owner) {
    setObjectName(QStringLiteral("VelmoraShellTextInputDialog"));
    setWindowTitle(Q(title));
    auto S = [dpi](int v) { return ScaleForDpi(v, dpi); };
    const int w = S(408);
    const int r = w - S(24);
    const QFont font = MakeShellFont(16, 400, dpi);
    auto* label = new QLabel(Q(prompt), this);
    label->setGeometry(S(24), S(24), r - S(24), S(24));
    edit_ = new QLineEdit(Q(initial), this);
    edit_->setObjectName(QStringLiteral("text_input_edit"));
    edit_->setPlaceholderText(Q(cue));
    if (password) edit_->setEchoMode(QLineEdit::Password);
    edit_->setGeometry(S(24), S(74), r - S(24), S(42));
    auto* cancel = new QPushButton(QString::fromWCharArray(L"取消"), this);
    cancel->setObjectName(QStringLiteral("text_input_cancel"));
    cancel->setGeometry(r - 2 * S(108) - S(12), S(136), S(108), S(40));
    auto* confirm = new QPushButton(ok.empty() ? QString::fromWCharArray(L"保存") : Q(ok), this);
    confirm->setObjectName(QStringLiteral("text_input_ok"));
    confirm->setDefault(true);
    confirm->setGeometry(r - S(108), S(136), S(108), S(40));
    for (QWidget* control : std::initializer_list<QWidget*>{label, edit_, cancel, confirm}) control->setFont(font);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    CentreOn(this, owner, w, S(226));
    edit_->setFocus();
  }
  std::wstring text() const { return edit_->text().toStdWString(); }

 private:
  QLineEdit* edit_ = nullptr;
};

bool RunTextInputDialog(QWidget* owner, const ShellState* state, const std::wstring& title, const std::wstring& prompt,
                        const std::wstring& initial, const std::wstring& cue, const std::wstring& ok, bool password,
                        std::wstring* text) {
  if (text == nullptr || state == nullptr || owner == nullptr) return false;
  // The dialog follows the window's own DPI, not the reduced layout DPI.
  TextInputDialog dialog(owner, 96, title, prompt, initial, cue, ok, password);
  if (dialog.exec() != QDialog::Accepted) return false;
  *text = dialog.text();
  return true;
}

void AddItems(QMenu& menu, const std::vector<ShellMenuItem>& items) {
  for (const ShellMenuItem& item : items) {
    if (!item.submenu.empty()) {
      QMenu* sub = menu.addMenu(Q(item.text));
      AddItems(*sub, item.submenu);
      continue;
    }
    if (item.id == 0 && item.text.empty()) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(Q(item.text));
    action->setData(item.id);
    action->setEnabled(item.enabled);
    if (item.checked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
  }
}

}  // namespace

void ShowShellMessageBox(QWidget* owner, const std::wstring& text, const std::wstring& caption, ShellBoxIcon icon) {
  QMessageBox box(icon == ShellBoxIcon::kInformation ? QMessageBox::Information
                  : icon == ShellBoxIcon::kWarning   ? QMessageBox::Warning
                                                     : QMessageBox::Critical,
                  Q(caption), Q(text), QMessageBox::Ok, owner);
  box.setObjectName(QStringLiteral("shell_message_box"));
  box.exec();
}

bool RunSetPasswordDialog(QWidget* owner, const ShellState& state, std::string* password) {
  if (password == nullptr) return false;
  SetPasswordDialog dialog(owner, LayoutScaleDpi(state));
  if (dialog.exec() != QDialog::Accepted) return false;
  *password = WideToUtf8(dialog.password());
  return true;
}

bool PromptText(QWidget* owner, const ShellState* state, const std::wstring& title, const std::wstring& prompt,
                const std::wstring& initial_text, const std::wstring& cue_text, const std::wstring& ok_caption,
                std::wstring* text) {
  return RunTextInputDialog(owner, state, title, prompt, initial_text, cue_text, ok_caption, false, text);
}

bool PromptPassword(QWidget* owner, const ShellState* state, const std::wstring& title, const std::wstring& prompt,
                    const std::wstring& cue_text, const std::wstring& ok_caption, std::wstring* text) {
  return RunTextInputDialog(owner, state, title, prompt, std::wstring(), cue_text, ok_caption, true, text);
}

int RunPopupMenu(QWidget* owner, const std::vector<ShellMenuItem>& items, int global_x, int global_y) {
  QMenu menu(owner);
  menu.setObjectName(QStringLiteral("shell_popup_menu"));
  AddItems(menu, items);
  QAction* chosen = menu.exec(QPoint(global_x, global_y));
  return chosen != nullptr ? chosen->data().toInt() : 0;
}

}  // namespace velmora::app
