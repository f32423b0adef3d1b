#pragma once
// The shell's single context record. One lives per shell process, owned by
// the main window; only the user-interface thread touches it. A worker
// (sign-in, refresh) builds a private ShellState of its own that shares the
// log pointer and copies the preferences, and posts its results back.
//
// Window, font and control handles and the layout rectangles join this
// record with the shell window; what is here carries no windowing type.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/foundation/password_lookup.h"
#include "app/foundation/shell_log.h"
#include "app/foundation/shell_preferences.h"
#include "service/account_records.h"

class QWidget;

namespace velmora::app {

class ShellThumbnailManager;
struct ShellThumbnailShutdownContext;

// A kernel object of the stream-window bookkeeping (an event or wait
// descriptor); kNoKernelHandle when there is none.
using KernelHandle = int;
inline constexpr KernelHandle kNoKernelHandle = -1;

enum ShellView : std::int32_t { kSignInView = 0, kDashboardView = 1 };
enum ShellPage : std::int32_t { kDevicePage = 0, kLastShellPage = 5 };
enum DeviceListTab : std::int32_t {
  kAllDevicesTab = 0,
  kAuthorizedDevicesTab = 1,
  kGroupsTab = 2,
};

inline constexpr wchar_t kSignInPrompt[] = L"请输入手机号和密码登录。";

// A stream window host asked to close that has not ended yet.
struct ClosingHost {
  pid_t process = 0;
  KernelHandle cleanup_event = kNoKernelHandle;
  std::wstring cleanup_event_name;
  std::int64_t device_id = 0;
};

// The per-sign-in bookkeeping. Destroying it frees its strings and lists
// only: it closes no handle, ends no process and does not delete the
// thumbnail manager (the exit sequence shuts those down first).
struct ShellRuntimeState {
  std::string session_token;  // UTF-8 bearer token; empty when signed out
  std::uint64_t session_generation = 0;
  bool password_set = true;
  bool sign_in_pending = false;
  std::uint64_t sign_in_request_id = 0;
  bool refresh_pending = false;
  std::uint64_t refresh_request_id = 0;
  std::uint64_t start_tick = 0;  // steady-clock milliseconds at the start of the shell
  std::int64_t previous_device_id = 0;
  pid_t host_process = 0;  // the active stream window host, 0 for none
  KernelHandle host_cleanup_event = kNoKernelHandle;
  std::wstring host_cleanup_event_name;
  std::int64_t host_device_id = 0;
  std::vector<ClosingHost> closing_hosts;
  KernelHandle host_exit_wait = kNoKernelHandle;
  KernelHandle host_close_event = kNoKernelHandle;
  KernelHandle host_close_wait = kNoKernelHandle;
  std::uint64_t launch_request_id = 0;
  bool launch_pending = false;
  bool requested_device_pending = false;
  std::int64_t requested_device_id = 0;
  bool logout_in_progress = false;
  bool logout_waiting_for_launch = false;
  std::int32_t logout_pending_count = 0;
  std::uint64_t logout_generation = 0;
  bool exit_in_progress = false;
  bool exit_waiting_for_launch = false;
  std::int32_t exit_pending_count = 0;
  bool exit_finalized = false;
  ShellThumbnailManager* thumbnail_manager = nullptr;  // owned; deleted by the thumbnail shutdown
  bool thumbnail_shutdown_pending = false;
  ShellThumbnailShutdownContext* thumbnail_shutdown = nullptr;  // owned; the shutdown deletes it
  std::uint64_t thumbnail_shutdown_generation = 0;
  bool cloud_disk_op_pending = false;
  std::uint64_t cloud_disk_op_id = 0;
  bool update_op_pending = false;
  std::uint64_t update_op_id = 0;
  bool silent_update_checked = false;
  std::uint64_t update_window_op_id = 0;
  std::uint64_t update_expected_bytes = 0;
};

// The device list's filter: what the search text, the list tab and the
// group filter let through.
struct DeviceFilterState {
  std::wstring search_text;
  bool group_filter_active = false;
  std::wstring group_filter;  // an empty group name counts as "默认分组"
  std::vector<std::int32_t> filtered_indices;  // into account.devices, in list order
  std::vector<std::pair<std::wstring, std::int32_t>> group_counts;
};

// The device list's vertical scrolling.
struct DeviceListScroll {
  std::int32_t offset = 0;
  std::int32_t maximum = 0;
  std::int32_t content_height = 0;
  std::int32_t viewport_height = 0;
};

// The scroll thumb held with the mouse, and the values when it was grabbed.
struct ListDragState {
  bool active = false;
  std::int32_t grab_y = 0;
  std::int32_t grab_offset = 0;
};

struct ShellState {
  ShellState();
  ~ShellState();
  ShellState(const ShellState&) = delete;
  ShellState& operator=(const ShellState&) = delete;

  std::shared_ptr<ShellLogState> log;
  std::wstring probe_config_path;
  std::wstring prefs_path;
  ShellPreferences prefs;
  // The remembered password's lookup in the Secret Service, started at
  // start-up; the window polls it and applies the result (password_lookup.h).
  // Null when the file keeps no password there.
  std::unique_ptr<PasswordLookup> password_lookup;
  ShellAccountData account;
  std::vector<CloudFileRecord> cloud_files;
  std::uint64_t cloud_files_revision = 0;
  std::int32_t active_view = kSignInView;
  std::int32_t applied_view = kSignInView;
  bool view_size_applied = false;
  bool minimized = false;
  std::uint32_t window_dpi = 96;
  std::uint32_t layout_dpi = 96;
  std::unique_ptr<ShellRuntimeState> runtime;  // never null while the record lives
  // One bit per device index: the card shows its device in landscape.
  std::vector<bool> card_landscape_flags;
  DeviceListScroll device_list_scroll;
  DeviceFilterState device_filter;
  std::wstring status_text = kSignInPrompt;
  std::int32_t login_mode = 0;  // 0 password, 1 SMS code
  std::int32_t primary_index = -1;
  std::int32_t active_page = kDevicePage;
  std::int32_t device_list_tab = kAllDevicesTab;
  std::int32_t header_style = 2;
  std::unordered_set<std::int64_t> selected_ids;
  bool multi_select = false;
  ListDragState list_drag;
};

using ShellChangedCallback = std::function<void(QWidget* window, ShellState* state)>;

// Makes the device at index the primary selection and remembers it in the
// preferences file (a failed save is ignored). Nothing unless window and
// state are given and the index is within account.devices.
void SelectDeviceAt(QWidget* window, ShellState* state, std::int32_t index,
                    const ShellChangedCallback& on_changed);

// page 0..5; nothing otherwise.
void SetActivePage(QWidget* window, ShellState* state, std::int32_t page,
                   const ShellChangedCallback& on_changed);

// tab 0..2; nothing otherwise. A new tab scrolls the list to the top; the
// filter is rebuilt and on_changed called even when the tab stays.
void SetDeviceListTab(QWidget* window, ShellState* state, std::int32_t tab,
                      const ShellChangedCallback& on_changed);

// Recomputes device_filter from the account, the search text, the list tab
// and the group filter (device_filter.cc).
void RebuildDeviceFilter(ShellState* state);

}  // namespace velmora::app
