#pragma once
// The shell's single context record. One lives per shell process, owned by
// the main window; only the user-interface thread touches it. A worker
// (sign-in, refresh) builds a private ShellState of its own that shares the
// log pointer and copies the preferences, and posts its results back.
//
// The shell window keeps its controls and fonts itself; this record holds
// what they show and where: the layout rectangles (in the window's logical
// pixels), the painters' texts and the scrolling state. Nothing here carries
// a windowing type.

#include <sys/types.h>

#include <array>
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
#include "app/shell_state/shell_line_heights.h"
#include "app/shell_state/shell_page_texts.h"
#include "app/shell_state/shell_rect.h"
#include "platform/child_process.h"
#include "platform/owned_named_event.h"
#include "service/account_records.h"

class QWidget;

namespace velmora::app {

class ShellThumbnailManager;
struct ShellThumbnailShutdownContext;

enum ShellView : std::int32_t { kSignInView = 0, kDashboardView = 1 };
enum ShellPage : std::int32_t { kDevicePage = 0, kLastShellPage = 5 };
enum DeviceListTab : std::int32_t {
  kAllDevicesTab = 0,
  kAuthorizedDevicesTab = 1,
  kGroupsTab = 2,
};

inline constexpr wchar_t kSignInPrompt[] = L"请输入手机号和密码登录。";

// Something that watches a stream window host for the shell (its process
// end, its close event) and reports on the user-interface thread; destroying
// it stops the watch and never touches the host.
class StreamWatch {
 public:
  virtual ~StreamWatch() = default;
};

// A stream window host asked to close that has not ended yet.
struct ClosingHost {
  platform::ChildProcess process;
  platform::OwnedNamedEvent cleanup_event;  // keeps the event alive for a later host
  std::wstring cleanup_event_name;
  std::int64_t device_id = 0;
};

// The per-sign-in bookkeeping. Destroying it closes the descriptors it holds
// and stops its watches, but ends no process and does not delete the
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
  platform::ChildProcess host_process;  // the active stream window host; invalid for none
  platform::OwnedNamedEvent host_cleanup_event;
  std::wstring host_cleanup_event_name;
  std::int64_t host_device_id = 0;
  std::vector<ClosingHost> closing_hosts;
  std::unique_ptr<StreamWatch> host_exit_wait;
  platform::OwnedNamedEvent host_close_event;
  std::unique_ptr<StreamWatch> host_close_wait;
  // The active host said that its window has closed (its window_closed line,
  // its close notice or its close event): it is cleaning up.
  bool host_window_closed = false;
  // Per-launch files this shell wrote; they hold the token and go at sign-out
  // and exit.
  std::vector<std::wstring> stream_config_files;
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
  // Shutdowns begun and not yet ended, forgotten ones included: an exit or
  // sign-out that waits for the wall waits until none is left.
  std::int32_t thumbnail_shutdowns_running = 0;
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
  std::wstring search_text;   // trimmed
  std::wstring group_filter;  // empty: every group
  std::vector<std::int32_t> filtered_indices;  // into account.devices, in list order
  // The group rows below "全部分组": name and number of devices that match
  // the search, in UTF-16 code-unit order.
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

// The wheel's unspent delta and the running smooth scroll.
struct ListWheelState {
  std::int32_t delta_remainder = 0;  // in wheel units, 120 a notch; never reset
  std::uint64_t animation_start_tick = 0;  // 0: no animation runs
  std::int32_t animation_from = 0;
  std::int32_t animation_to = 0;
};

inline constexpr int kPageRectSlots = 30;

// Every rectangle of the main window's frame and pages, in client
// coordinates. The layout empties them all before it lays out the current
// view and page, so an element that is not shown has an empty rectangle.
struct ShellFrameRects {
  // Title bar (both views).
  ShellRect caption_rect;
  ShellRect minimise_button_rect;
  ShellRect close_button_rect;

  // Sign-in page: painted areas and where each control goes.
  ShellRect login_card_rect;
  ShellRect login_logo_rect;
  ShellRect login_title_rect;
  ShellRect login_subtitle_rect;
  ShellRect password_tab_rect;
  ShellRect sms_tab_rect;
  ShellRect phone_label_rect;
  ShellRect password_label_rect;
  ShellRect sms_code_label_rect;
  ShellRect phone_edit_rect;
  ShellRect password_edit_rect;
  ShellRect sms_code_edit_rect;
  ShellRect send_code_rect;
  ShellRect remember_row_rect;
  ShellRect remember_box_rect;
  ShellRect login_button_rect;
  ShellRect login_message_rect;

  // Dashboard frame.
  ShellRect sidebar_rect;
  ShellRect brand_rect;
  std::array<ShellRect, 6> nav_item_rects{};
  ShellRect page_title_rect;
  ShellRect page_subtitle_rect;
  ShellRect device_panel_rect;
  ShellRect device_panel_title_rect;
  ShellRect search_box_rect;
  ShellRect search_text_rect;
  ShellRect search_button_rect;
  ShellRect search_edit_rect;  // empty: the search edit is hidden
  std::array<ShellRect, 3> list_tab_rects{};
  ShellRect group_label_rect;
  ShellRect group_manage_rect;
  std::vector<ShellRect> group_row_rects;  // row 0 is "全部分组"
  ShellRect content_header_rect;
  std::array<ShellRect, 7> toolbar_item_rects{};
  ShellRect refresh_button_rect;
  ShellRect logout_button_rect;
  ShellRect content_frame_rect;
  ShellRect content_rect;
  ShellRect scroll_track_rect;
  ShellRect scroll_thumb_rect;

  // Activation page (slots 0-1) and cloud-drive page (slots 2-28).
  std::array<ShellRect, kPageRectSlots> page_rects{};
  std::vector<std::int64_t> push_target_ids;
  std::vector<ShellRect> push_target_rects;
  std::vector<std::int64_t> file_row_ids;
  std::vector<ShellRect> file_row_rects;
  std::vector<ShellRect> file_push_button_rects;
  std::vector<ShellRect> file_delete_button_rects;

  // Notices page.
  ShellRect notices_header_rect;
  ShellRect notices_title_rect;
  ShellRect notices_subtitle_rect;
  ShellRect notices_list_rect;
  std::vector<ShellRect> notice_card_rects;
  std::vector<ShellRect> notice_title_rects;
  std::vector<ShellRect> notice_body_rects;

  // Personal centre.
  ShellRect account_header_rect;
  ShellRect account_title_rect;
  ShellRect account_subtitle_rect;
  ShellRect account_chip_rect;  // "Linux 客户端"
  ShellRect account_tiles_panel_rect;
  ShellRect account_tiles_title_rect;
  std::array<ShellRect, 12> account_tile_rects{};
  std::array<ShellRect, 12> account_tile_title_rects{};
  std::array<ShellRect, 12> account_tile_subtitle_rects{};
  ShellRect version_panel_rect;
  ShellRect version_title_rect;
  ShellRect version_text_rect;
  ShellRect update_panel_rect;
  ShellRect update_title_rect;
  ShellRect update_text_rect;
  ShellRect update_button_rect;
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
  ShellLineHeights line_heights;               // of the fonts at the layout DPI
  std::unique_ptr<ShellRuntimeState> runtime;  // never null while the record lives
  ShellFrameRects frame;
  // One bit per device index: the card shows its device in landscape.
  std::vector<bool> card_landscape_flags;
  // Per device index: size and rotation (degrees) of its last thumbnail
  // frame, 0 when none.
  std::vector<std::int32_t> thumbnail_frame_widths;
  std::vector<std::int32_t> thumbnail_frame_heights;
  std::vector<std::int32_t> thumbnail_frame_rotations;
  // The device grid, replaced only by the grid layout itself.
  ShellRect device_viewport_rect;
  std::vector<ShellRect> card_rects_by_device;     // per device index; empty when not shown
  std::vector<ShellRect> preview_rects_by_device;  // the picture inside each card
  DeviceListScroll device_list_scroll;
  ShellPageTexts page_texts;
  DeviceFilterState device_filter;
  std::wstring status_text = kSignInPrompt;
  std::int32_t login_mode = 0;  // 0 password, 1 SMS code
  std::int32_t primary_index = -1;
  std::int32_t active_page = kDevicePage;
  std::int32_t device_list_tab = kAllDevicesTab;
  std::int32_t header_style = 2;  // the toolbar button drawn active: 2, or 3 in multi-select mode
  std::unordered_set<std::int64_t> selected_ids;
  bool multi_select = false;
  ListDragState list_drag;
  ListWheelState list_wheel;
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

}  // namespace velmora::app
