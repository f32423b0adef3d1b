#pragma once
// What a command of a child control or a click on the painted dashboard
// does: the sign-in form, the dashboard's buttons, the sidebar, the device
// page's tabs, search and group rows, the toolbar, the activation and
// personal-centre pages; opening or switching the device window; the device
// card's menu and badge; the customer-service QR code.

#include <cstdint>
#include <string>

#include "app/shell_state/shell_state.h"

class QWidget;

namespace velmora::app {

// Control ids of the child controls.
enum ShellControlId : int {
  kPhoneEditId = 2002,
  kPasswordEditId = 2003,
  kSmsCodeEditId = 2004,
  kLoginButtonId = 2005,
  kSendCodeButtonId = 2006,
  kRefreshButtonId = 2008,
  kLogoutButtonId = 2009,
  kMinimizeButtonId = 2010,
  kCloseButtonId = 2011,
  kPasswordModeButtonId = 2012,
  kSmsModeButtonId = 2013,
  kRememberCheckboxId = 2014,
  kSearchEditId = 2015,
};

// Connects the controls' signals to OnShellCommand.
void ConnectShellCommands(QWidget* window, ShellState* state);

// A control's command; `text_changed` for the search edit's edits. False
// when the command is not the shell's.
bool OnShellCommand(QWidget* window, ShellState* state, int control_id, bool text_changed = false);

// A left press on the window's client area; true when it goes on unhandled.
bool OnShellLButtonDown(QWidget* window, ShellState* state, std::int32_t x, std::int32_t y);
bool RouteDashboardClick(QWidget* window, ShellState* state, std::int32_t x, std::int32_t y);

void OpenOrSwitchControlWindow(QWidget* window, ShellState* state);
// A card's menu button (action 1) or renewal badge (action 2).
void OnThumbnailCardAction(QWidget* window, ShellState* state, std::int64_t device_id, std::int64_t action);
void ShowCustomerServiceQr(QWidget* window, ShellState* state);
bool CopyTextToClipboard(const std::wstring& text);

}  // namespace velmora::app
