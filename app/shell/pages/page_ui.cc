/*
 * Builds the message boxes and popup menus of the pages on Qt and gives their results back as
 * plain enum values and indexes. The small box helpers go through ShowPageBox and both menu forms
 * through ShowIndexMenuAt, so answers and numbering are decided in one place each. These calls
 * block in a nested event loop, during which the shell state can change; FlowMayGoOn is the check
 * to make afterwards. The remaining helpers pass a changed state on to the window and its
 * thumbnail wall.
 */
#include "app/shell/pages/page_ui.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "app/shell/shell_view.h"
#include "app/shell/shell_window.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

// kInformation leaves the switch and shares the final return, so a value outside the enum also
// gets an icon.
QMessageBox::Icon BoxIcon(PageBoxIcon icon) {
  switch (icon) {
    case PageBoxIcon::kWarning:
      return QMessageBox::Warning;
    case PageBoxIcon::kQuestion:
      return QMessageBox::Question;
    case PageBoxIcon::kInformation:
      break;
  }
  return QMessageBox::Information;
}

}  // namespace

PageBoxAnswer ShowPageBox(QWidget* owner, const std::wstring& text, const std::wstring& caption, PageBoxIcon icon,
                          PageBoxButtons buttons) {
  QMessageBox box(BoxIcon(icon), Q(caption), Q(text), QMessageBox::NoButton, owner);
  box.setObjectName(QStringLiteral("page_message_box"));
  QPushButton* first = nullptr;
  QPushButton* second = nullptr;
  // The answers start as kOk, so the single-button case has just its button to set.
  PageBoxAnswer first_answer = PageBoxAnswer::kOk;
  PageBoxAnswer second_answer = PageBoxAnswer::kOk;
  switch (buttons) {
    case PageBoxButtons::kOk:
      first = box.addButton(QString::fromWCharArray(L"确定"), QMessageBox::AcceptRole);
      // Makes Escape and the window's close button count as OK, the one answer this box has.
      box.setEscapeButton(first);
      break;
    case PageBoxButtons::kOkCancel:
      first = box.addButton(QString::fromWCharArray(L"确定"), QMessageBox::AcceptRole);
      second = box.addButton(QString::fromWCharArray(L"取消"), QMessageBox::RejectRole);
      second_answer = PageBoxAnswer::kCancel;
      break;
    case PageBoxButtons::kYesNo:
      first = box.addButton(QString::fromWCharArray(L"是"), QMessageBox::YesRole);
      second = box.addButton(QString::fromWCharArray(L"否"), QMessageBox::NoRole);
      first_answer = PageBoxAnswer::kYes;
      second_answer = PageBoxAnswer::kNo;
      break;
  }
  // Escape or closing a two-button box then means Cancel or No, so dismissing a question does not
  // confirm it. Enter goes to the first button, set as default below.
  if (second != nullptr) box.setEscapeButton(second);
  box.setDefaultButton(first);
  box.exec();
  // Compares button pointers because the buttons were added by hand. If the first was not clicked,
  // the second's answer applies where there is one.
  return box.clickedButton() == first ? first_answer : second != nullptr ? second_answer : first_answer;
}

void InformBox(QWidget* owner, const std::wstring& text, const std::wstring& caption) {
  ShowPageBox(owner, text, caption, PageBoxIcon::kInformation);
}

void WarnBox(QWidget* owner, const std::wstring& text, const std::wstring& caption) {
  ShowPageBox(owner, text, caption, PageBoxIcon::kWarning);
}

bool ConfirmBox(QWidget* owner, const std::wstring& text, const std::wstring& caption) {
  return ShowPageBox(owner, text, caption, PageBoxIcon::kQuestion, PageBoxButtons::kOkCancel) == PageBoxAnswer::kOk;
}

bool AskYesNo(QWidget* owner, const std::wstring& text, const std::wstring& caption) {
  return ShowPageBox(owner, text, caption, PageBoxIcon::kInformation, PageBoxButtons::kYesNo) ==
         PageBoxAnswer::kYes;
}

// Wraps plain labels as enabled, visible items, so index i is the position of the label passed in.
std::optional<std::size_t> ShowIndexMenu(QWidget* owner, unsigned base, const std::vector<std::wstring>& labels) {
  std::vector<IndexMenuItem> items;
  items.reserve(labels.size());
  for (const std::wstring& label : labels) items.push_back({label, true, true});
  return ShowIndexMenuAt(owner, base, items);
}

std::optional<std::size_t> ShowIndexMenuAt(QWidget* owner, unsigned base, const std::vector<IndexMenuItem>& items,
                                           std::optional<QPoint> global_position) {
  // An empty list opens no menu, and the caller gets the same result as for a dismissed one.
  if (items.empty()) return std::nullopt;
  QMenu menu(owner);
  menu.setObjectName(QStringLiteral("page_index_menu"));
  for (std::size_t i = 0; i < items.size(); ++i) {
    QAction* action = menu.addAction(Q(items[i].text));
    // The id comes from the position in the full list, and hidden items are added too, so hiding
    // one does not shift the others: with base 0x7C00 the third item is 0x7C02 even if the second
    // is hidden.
    action->setData(static_cast<unsigned>(base + i));
    action->setEnabled(items[i].enabled);
    action->setVisible(items[i].shown);
  }
  QAction* chosen = menu.exec(global_position.value_or(QCursor::pos()));
  if (chosen == nullptr) return std::nullopt;
  const unsigned id = chosen->data().toUInt();
  // The test against base comes first because the unsigned subtraction would wrap round for a
  // smaller id. An id that passes gives an index valid for the items.
  if (id < base || id - base >= items.size()) return std::nullopt;
  return static_cast<std::size_t>(id - base);
}

// A null state counts as exiting, but a non-null state must have its runtime set.
bool FlowMayGoOn(const ShellState* state) { return state != nullptr && !state->runtime->exit_in_progress; }

// The text is stored before the sync, so the controls are brought in line with the new status. The
// state must not be null.
void SetStatusText(QWidget* window, ShellState* state, std::wstring text) {
  state->status_text = std::move(text);
  SyncShellControls(window, state);
}

// Does nothing if the widget yields no shell window or the state is null, so flows can call it
// without checking first.
void SyncThumbnailManager(QWidget* window, ShellState* state) {
  if (ShellWindow* shell = ShellWindow::From(window); shell != nullptr && state != nullptr) {
    shell->thumbnail_wall().Sync(*shell, *state);
  }
}

void RelayoutThumbnailCards(QWidget* window, ShellState* state) {
  if (ShellWindow* shell = ShellWindow::From(window); shell != nullptr && state != nullptr) {
    shell->thumbnail_wall().RelayoutCards(*shell, *state);
  }
}

std::wstring TextOr(const std::wstring& text, const wchar_t* fallback) {
  return text.empty() ? std::wstring(fallback) : text;
}

}  // namespace velmora::app
