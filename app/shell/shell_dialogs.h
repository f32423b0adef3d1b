#pragma once
// The shell's modal dialogs and boxes: message boxes, the first-login
// password dialog (which cannot be dismissed without a password), the
// one-line text prompt, and popup menus. Each runs its own event loop on the
// user-interface thread, so the window's queued messages are still handled
// while it is open.

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace velmora::app {

struct ShellState;

enum class ShellBoxIcon { kInformation, kWarning, kError };

void ShowShellMessageBox(QWidget* owner, const std::wstring& text, const std::wstring& caption, ShellBoxIcon icon);

// True with the password (UTF-8) once one was confirmed; false only when
// the dialog could not be shown or the application quit.
bool RunSetPasswordDialog(QWidget* owner, const ShellState& state, std::string* password);

// True with the edit's text (possibly empty) on OK; false on cancel or close.
bool PromptText(QWidget* owner, const ShellState* state, const std::wstring& title, const std::wstring& prompt,
                const std::wstring& initial_text, const std::wstring& cue_text, const std::wstring& ok_caption,
                std::wstring* text);
bool PromptPassword(QWidget* owner, const ShellState* state, const std::wstring& title, const std::wstring& prompt,
                    const std::wstring& cue_text, const std::wstring& ok_caption, std::wstring* text);

struct ShellMenuItem {
  int id = 0;            // 0: a separator
  std::wstring text;
  bool enabled = true;
  bool checked = false;  // shown as the radio choice
  std::vector<ShellMenuItem> submenu;
};

// Shows a popup menu at a global position and returns the chosen id, 0 when
// dismissed.
int RunPopupMenu(QWidget* owner, const std::vector<ShellMenuItem>& items, int global_x, int global_y);

}  // namespace velmora::app
