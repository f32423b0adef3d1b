#include "app/shell/click_routing.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>

#include "base/text_conversion.h"
#include "app/shell/account_refresh_flow.h"
#include "app/shell/group_actions.h"
#include "app/shell/list_input.h"
#include "app/shell/logic/device_filter.h"
#include "app/shell/logic/device_selection.h"
#include "app/shell/logic/shell_texts.h"
#include "app/shell/logout_flow.h"
#include "app/shell/shell_controls.h"
#include "app/shell/shell_dialogs.h"
#include "app/shell/shell_view.h"
#include "app/shell/shell_window.h"
#include "app/shell/sign_in_flow.h"
#include "app/shell/stream_windows.h"
#include "app/service_calls/adb_calls.h"
#include "app/service_calls/auth_calls.h"
#include "app/service_calls/account_refresh.h"
#include "app/service_calls/group_calls.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {
namespace {

constexpr int kMenuOpen = 0x7101;
constexpr int kMenuCopyRemark = 0x7103;
constexpr int kMenuEditRemark = 0x7105;
constexpr int kMenuCommandBase = 0x7200;
constexpr wchar_t kServiceCaption[] = L"VYK云手机 客服";
constexpr wchar_t kRemarkCaption[] = L"VYK云手机 备注";

void ApplyDeviceSearchEditText(ShellWindow* window, ShellState* state) {
  if (window->controls().search_edit == nullptr) return;
  SetDeviceSearchText(state, ReadWindowText(window->controls().search_edit));
}

bool FocusDeviceSearchEdit(ShellWindow* window) {
  QLineEdit* edit = window->controls().search_edit;
  if (edit == nullptr || !edit->isVisible()) return false;
  edit->setFocus();
  edit->selectAll();
  return true;
}

bool HandleNavigationClick(ShellWindow* window, ShellState* state, std::int32_t x, std::int32_t y) {
  const auto& items = state->frame.nav_item_rects;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].Contains(x, y)) continue;
    const std::int32_t old_page = state->active_page;
    SetActivePage(window, state, static_cast<std::int32_t>(i), SyncShellControls);
    if (state->active_page == 2 && old_page != 2) {
      window->page_actions().StartCloudDiskListRefresh(*window, *state, L"正在加载云盘文件...", L"云盘文件已加载。");
    }
    SetControlShown(window->controls().search_edit, state->active_page == kDevicePage);
    LayoutShellWindow(window, state);
    SyncShellControls(window, state);
    return true;
  }
  return false;
}

bool HandleDevicePageClick(ShellWindow* window, ShellState* state, std::int32_t x, std::int32_t y) {
  const ShellFrameRects& f = state->frame;
  bool handled = false;
  for (std::size_t i = 0; i < f.list_tab_rects.size() && !handled; ++i) {
    if (f.list_tab_rects[i].Contains(x, y)) {
      SetDeviceListTab(window, state, static_cast<std::int32_t>(i), nullptr);
      handled = true;
    }
  }
  if (!handled && state->active_page == kDevicePage &&
      (f.search_button_rect.Contains(x, y) || f.search_box_rect.Contains(x, y))) {
    ApplyDeviceSearchEditText(window, state);
    FocusDeviceSearchEdit(window);
    handled = true;
  }
  if (!handled) {
    const int row = HitTestGroupFilterRow(*state, x, y);
    if (state->device_list_tab == kGroupsTab && f.group_manage_rect.Contains(x, y)) {
      return window->page_actions().ShowGroupMenu(*window, *state);
    }
    if (row < 0 || !SelectGroupFilterRow(state, row)) return false;
  }
  LayoutShellWindow(window, state);
  SyncShellControls(window, state);
  return true;
}

bool HandleRedeemPageClick(ShellWindow* window, ShellState* state, std::int32_t x, std::int32_t y) {
  if (state->active_page != 3) return false;
  if (state->frame.page_rects[0].Contains(x, y)) {
    window->page_actions().RunActivationCodeRedemption(*window, *state);
    return true;
  }
  if (state->frame.page_rects[1].Contains(x, y)) {
    window->page_actions().RunAuthorizationCodeRedemption(*window, *state);
    return true;
  }
  return false;
}

bool ButtonTakesPoint(const QWidget* button, std::int32_t x, std::int32_t y) {
  return button != nullptr && button->isVisible() && button->isEnabled() && button->geometry().contains(x, y);
}

bool HandleToolbarClick(ShellWindow* window, ShellState* state, std::int32_t x, std::int32_t y) {
  if (ButtonTakesPoint(window->controls().refresh_button, x, y)) {
    HandleRefreshClick(window, state, SyncShellControls);
    return true;
  }
  if (ButtonTakesPoint(window->controls().logout_button, x, y)) {
    BeginLogout(window, state, ApplyShellView, SyncShellControls);
    return true;
  }
  const int button = HitTestDeviceToolbar(*state, x, y);
  switch (button) {
    case 6:
      if (!LaunchGroupControl(window, state, SyncShellControls)) return false;
      window->thumbnail_wall().RelayoutCards(*window, *state);
      return true;
    case 5:
      return ShowBatchCommandMenu(window, state);
    case 4:
      return ShowThumbnailRotationMenu(window, state);
    case 0:
    case 1:
    case 3:
      if (!RunSelectionToolbarAction(state, button)) return false;
      SyncShellControls(window, state);
      window->thumbnail_wall().RelayoutCards(*window, *state);
      return true;
    default:
      return false;
  }
}

bool HandleAccountPageClick(ShellWindow* window, ShellState* state, std::int32_t x, std::int32_t y) {
  if (state->active_page != 5) return false;
  const auto& tiles = state->frame.account_tile_rects;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (tiles[i].Contains(x, y)) {
      window->page_actions().RunAccountAction(*window, *state, static_cast<int>(i));
      return true;
    }
  }
  if (state->frame.update_button_rect.Contains(x, y)) {
    window->page_actions().StartUpdateCheck(*window, *state, true);
    return true;
  }
  return false;
}

void EditRemark(ShellWindow* window, ShellState* state, std::int64_t device_id, const std::string& remark) {
  const std::wstring current = Utf8ToWide(remark);
  std::wstring text;
  if (!PromptText(window, state, L"修改云手机备注", L"云手机备注（可为空）", current, L"例如：备用机位", L"保存",
                  &text) ||
      text == current) {
    return;
  }
  std::wstring error;
  if (!UpdateDeviceRemark(state, device_id, text, &error)) {
    ShowShellMessageBox(window, error.empty() ? L"备注更新失败。" : error, kRemarkCaption, ShellBoxIcon::kWarning);
    return;
  }
  state->prefs.last_device_id = device_id;
  if (RefreshDevicesAndLeases(state, &error)) {
    state->status_text = L"备注已更新。";
    LayoutShellWindow(window, state);
    SyncShellControls(window, state);
  } else {
    ShowShellMessageBox(window, error.empty() ? L"设备列表刷新失败。" : error, kRemarkCaption,
                        ShellBoxIcon::kWarning);
  }
}

void RunDeviceCommand(ShellWindow* window, ShellState* state, std::int64_t device_id, const AdbCommand& command) {
  AdbDeviceRunResult result;
  std::wstring error;
  if (!RunAdbCommandOnDevice(state, device_id, command.id, &result, &error)) {
    ShowShellMessageBox(window, error.empty() ? L"命令执行失败。" : error, command.name, ShellBoxIcon::kWarning);
    return;
  }
  state->status_text = result.ok ? L"设备命令已执行。" : L"设备命令执行失败。";
  SyncShellControls(window, state);
  ShowShellMessageBox(window, FormatAdbCommandResult(result.ok, result.text, result.executor, result.duration_ms),
                      command.name, result.ok ? ShellBoxIcon::kInformation : ShellBoxIcon::kWarning);
}

void ShowDeviceMenu(ShellWindow* window, ShellState* state, std::int64_t device_id) {
  const std::int32_t index = FindDeviceIndexById(state->account, device_id);
  if (index < 0) return;
  SelectDeviceAt(window, state, index, SyncShellControls);
  // Copies: the lists may be replaced while the menu or a dialog runs its
  // own event loop.
  const DeviceRecord device = state->account.devices[static_cast<std::size_t>(index)];
  std::vector<AdbCommand> commands;
  std::wstring command_error;
  if (device.has_adb_commands) ListAdbCommandsForDevice(state, device.id, &commands, &command_error);

  std::vector<ShellMenuItem> items = {{kMenuOpen, L"打开控制窗口"}, {kMenuEditRemark, L"修改备注"}};
  if (device.has_adb_commands) {
    ShellMenuItem submenu{0, L"设备命令"};
    for (std::size_t i = 0; i < commands.size(); ++i) {
      submenu.submenu.push_back({kMenuCommandBase + static_cast<int>(i), commands[i].name});
    }
    if (commands.empty()) {
      submenu.submenu.push_back(
          {kMenuCommandBase, command_error.empty() ? L"暂无设备命令" : L"设备命令加载失败", false});
    }
    items.push_back(std::move(submenu));
  }
  items.push_back({0, L""});
  if (!device.remark.empty()) items.push_back({kMenuCopyRemark, L"复制备注"});
  const QPoint cursor = QCursor::pos();
  const std::uint64_t generation = state->runtime->session_generation;
  const int chosen = RunPopupMenu(window, items, cursor.x(), cursor.y());
  // The exit or a sign-out may have begun while the menu ran its own event
  // loop: nothing chosen in it belongs to what is left.
  const ShellRuntimeState& runtime = *state->runtime;
  if (runtime.exit_in_progress || runtime.logout_in_progress || runtime.session_generation != generation) return;
  if (chosen == kMenuOpen) {
    OpenOrSwitchControlWindow(window, state);
  } else if (chosen == kMenuEditRemark) {
    EditRemark(window, state, device.id, device.remark);
  } else if (chosen == kMenuCopyRemark) {
    if (CopyTextToClipboard(Utf8ToWide(device.remark))) {
      state->status_text = L"设备备注已复制。";
      SyncShellControls(window, state);
    }
  } else if (chosen >= kMenuCommandBase && static_cast<std::size_t>(chosen - kMenuCommandBase) < commands.size()) {
    RunDeviceCommand(window, state, device.id, commands[static_cast<std::size_t>(chosen - kMenuCommandBase)]);
  }
}

}  // namespace

void ConnectShellCommands(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  ShellControls& c = window->controls();
  auto connect_click = [window, state](QAbstractButton* button, int id) {
    QObject::connect(button, &QAbstractButton::clicked, window, [window, state, id] {
      OnShellCommand(window, state, id);
    });
  };
  connect_click(c.login_button, kLoginButtonId);
  connect_click(c.send_code_button, kSendCodeButtonId);
  connect_click(c.refresh_button, kRefreshButtonId);
  connect_click(c.logout_button, kLogoutButtonId);
  connect_click(c.minimize_button, kMinimizeButtonId);
  connect_click(c.close_button, kCloseButtonId);
  connect_click(c.password_mode_button, kPasswordModeButtonId);
  connect_click(c.sms_mode_button, kSmsModeButtonId);
  QObject::connect(c.search_edit, &QLineEdit::textChanged, window,
                   [window, state] { OnShellCommand(window, state, kSearchEditId, true); });
  // Enter in a sign-in edit presses the sign-in button.
  for (QLineEdit* edit : {c.phone_edit, c.password_edit, c.sms_code_edit}) {
    QObject::connect(edit, &QLineEdit::returnPressed, window, [window] { window->controls().login_button->click(); });
  }
}

bool OnShellCommand(QWidget* widget, ShellState* state, int control_id, bool text_changed) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return false;
  if (control_id == kCloseButtonId) {
    window->close();
    return true;
  }
  if (control_id == kMinimizeButtonId) {
    window->showMinimized();
    return true;
  }
  if (state->runtime->logout_in_progress || state->runtime->exit_in_progress) return true;
  if (control_id == kSearchEditId && text_changed) {
    ApplyDeviceSearchEditText(window, state);
    LayoutShellWindow(window, state);
    SyncShellControls(window, state);
    return true;
  }
  switch (control_id) {
    case kLoginButtonId:
      HandleLoginClick(window, state, SyncShellControls);
      return true;
    case kSendCodeButtonId:
      HandleSendSmsCodeClick(window, state, SyncShellControls);
      return true;
    case kRefreshButtonId:
      HandleRefreshClick(window, state, SyncShellControls);
      return true;
    case kLogoutButtonId:
      BeginLogout(window, state, ApplyShellView, SyncShellControls);
      return true;
    case kPasswordModeButtonId:
      state->login_mode = 0;
      state->status_text = L"请输入手机号和密码登录。";
      ApplyShellView(window, state);
      return true;
    case kSmsModeButtonId:
      state->login_mode = 1;
      state->status_text = L"请输入手机号并获取验证码登录。";
      ApplyShellView(window, state);
      return true;
    default:
      return false;
  }
}

bool OnShellLButtonDown(QWidget* widget, ShellState* state, std::int32_t x, std::int32_t y) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return false;
  const ShellRuntimeState& runtime = *state->runtime;
  if (runtime.exit_in_progress ||
      (state->active_view == kDashboardView && (runtime.logout_in_progress || runtime.thumbnail_shutdown_pending))) {
    return false;
  }
  if (RouteDashboardClick(window, state, x, y)) return false;
  if (window->page_actions().HandleCloudDiskClick(*window, *state, x, y)) return false;
  if (BeginScrollbarPress(window, state, x, y)) return false;
  if (HandleDeviceCardClick(window, state, x, y)) return false;
  return true;
}

bool RouteDashboardClick(QWidget* widget, ShellState* state, std::int32_t x, std::int32_t y) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || state->active_view != kDashboardView) return false;
  return HandleNavigationClick(window, state, x, y) || HandleDevicePageClick(window, state, x, y) ||
         HandleRedeemPageClick(window, state, x, y) || HandleToolbarClick(window, state, x, y) ||
         HandleAccountPageClick(window, state, x, y);
}

void OpenOrSwitchControlWindow(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr || !IsValidDeviceIndex(*state, state->primary_index)) return;
  const std::int64_t device_id = DeviceIdAt(*state, state->primary_index);
  if (FindActiveLeaseForDevice(state, device_id) == nullptr) {
    state->status_text = L"当前设备没有活跃租期。";
    SyncShellControls(window, state);
    return;
  }
  if (IsActiveStreamProcessRunning(*state)) {
    if (device_id == state->runtime->host_device_id) return;
    state->runtime->requested_device_pending = true;
    state->runtime->requested_device_id = device_id;
    state->status_text = L"正在切换控制窗口...";
    SyncShellControls(window, state);
    RequestActiveStreamWindowClose(state);
    return;
  }
  OpenPendingOrSelectedStreamWindow(window, state, SyncShellControls);
}

void OnThumbnailCardAction(QWidget* widget, ShellState* state, std::int64_t device_id, std::int64_t action) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  if (state->runtime->exit_in_progress || state->runtime->logout_in_progress) return;
  if (action == 2) {
    window->page_actions().RunDeviceRenewal(*window, *state, device_id);
  } else if (action == 1) {
    ShowDeviceMenu(window, state, device_id);
  }
}

bool CopyTextToClipboard(const std::wstring& text) {
  if (text.empty()) return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  const QString wanted = QString::fromStdWString(text);
  clipboard->setText(wanted);
  // Another program can own or refuse the selection; only text that reads back was copied.
  return clipboard->text() == wanted;
}

void ShowCustomerServiceQr(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  state->status_text = L"正在打开客服二维码...";
  SyncShellControls(window, state);
  CustomerServiceConfig config;
  std::wstring error;
  if (!GetCustomerServiceConfig(state, &config, &error)) {
    state->status_text = error.empty() ? L"打开客服失败。" : error;
    SyncShellControls(window, state);
    ShowShellMessageBox(window, state->status_text, kServiceCaption, ShellBoxIcon::kWarning);
    return;
  }
  if (config.configured && !config.qr_image_url.empty()) {
    // Only web addresses go to the browser: the service's text must not
    // start a program or open a local file.
    const std::wstring url = ResolveServiceUrl(*state, config.qr_image_url);
    if (IsWebUrl(url) && window->OpenUrlInBrowser(url)) {
      state->status_text = L"已打开客服二维码。";
      SyncShellControls(window, state);
      return;
    }
    state->status_text = L"打开客服二维码失败。";
    SyncShellControls(window, state);
    ShowShellMessageBox(window, L"无法打开二维码链接：\n" + url, kServiceCaption, ShellBoxIcon::kWarning);
    return;
  }
  state->status_text = L"客服二维码暂未配置。";
  SyncShellControls(window, state);
  ShowShellMessageBox(window, state->status_text, kServiceCaption, ShellBoxIcon::kInformation);
}

}  // namespace velmora::app
