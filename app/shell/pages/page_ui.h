#pragma once
// The modal pieces every feature page uses: message boxes with the pages'
// captions, icons and buttons, popup menus whose item i carries base + i,
// and the checks a flow makes after each modal step.

#include <optional>
#include <string>
#include <vector>

#include <QPoint>

class QWidget;

namespace velmora::app {

struct ShellState;
class ShellWindow;

enum class PageBoxIcon { kInformation, kWarning, kQuestion };
enum class PageBoxButtons { kOk, kOkCancel, kYesNo };
enum class PageBoxAnswer { kOk, kCancel, kYes, kNo };

// A box owned by the shell window; the buttons read "确定", "取消", "是",
// "否". Closing it counts as the last button (Cancel, No) or OK.
PageBoxAnswer ShowPageBox(QWidget* owner, const std::wstring& text, const std::wstring& caption, PageBoxIcon icon,
                          PageBoxButtons buttons = PageBoxButtons::kOk);
void InformBox(QWidget* owner, const std::wstring& text, const std::wstring& caption);
void WarnBox(QWidget* owner, const std::wstring& text, const std::wstring& caption);
// A question with OK and Cancel; true only for OK.
bool ConfirmBox(QWidget* owner, const std::wstring& text, const std::wstring& caption);
// Information with Yes and No; true only for Yes.
bool AskYesNo(QWidget* owner, const std::wstring& text, const std::wstring& caption);

struct IndexMenuItem {
  std::wstring text;
  bool enabled = true;
  bool shown = true;  // a hidden item keeps its place in the numbering
};

// Item i carries the id base + i; the chosen index, or nothing for an empty
// list or a dismissed menu. At the mouse cursor unless a place is given.
std::optional<std::size_t> ShowIndexMenu(QWidget* owner, unsigned base, const std::vector<std::wstring>& labels);
std::optional<std::size_t> ShowIndexMenuAt(QWidget* owner, unsigned base, const std::vector<IndexMenuItem>& items,
                                           std::optional<QPoint> global_position = std::nullopt);

// After a modal step: false once the shell has begun to exit, so that the
// flow makes no further call.
bool FlowMayGoOn(const ShellState* state);

// Sets the status line and brings the window in line with the state.
void SetStatusText(QWidget* window, ShellState* state, std::wstring text);

// The thumbnail wall after the account's devices or groups changed.
void SyncThumbnailManager(QWidget* window, ShellState* state);
void RelayoutThumbnailCards(QWidget* window, ShellState* state);

// "text" or, when it is empty, the fallback.
std::wstring TextOr(const std::wstring& text, const wchar_t* fallback);

}  // namespace velmora::app
