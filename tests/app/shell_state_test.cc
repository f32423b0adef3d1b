/*
 * Checks the default values of a fresh shell state and the operations that change the selected
 * device, the page and the device-list tab. Each operation takes a window, the state and a
 * callback. A refused call must leave both the state and the callback count untouched, so the
 * tests make the refused calls first and the accepted ones after them. Selecting a device also
 * writes its id to the preferences file, which is read back from disk.
 */
#include "app/shell_state/shell_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/text_conversion.h"
#include "app/shell/logic/device_filter.h"
#include "tests/support/temp_folder.h"

namespace velmora::app {
namespace {

// The operations only pass the window on; any non-null pointer stands in.
QWidget* FakeWindow() {
  static int anchor = 0;
  return reinterpret_cast<QWidget*>(&anchor);
}

struct Recorder {
  int calls = 0;
  // The returned callback holds a pointer to this recorder, so the recorder must outlive every
  // call made with it.
  ShellChangedCallback callback() {
    return [this](QWidget*, ShellState*) { ++calls; };
  }
};

// Only the id is set, because the tests tell devices apart by id and by position in the list.
void AddDevices(ShellState& state, std::initializer_list<std::int64_t> ids) {
  for (auto id : ids) {
    DeviceRecord device;
    device.id = id;
    state.account.devices.push_back(device);
  }
}

TEST(ShellState, FreshRecord) {
  ShellState state;
  // This has to stop the test on failure, as the lines below dereference the runtime.
  ASSERT_NE(state.runtime, nullptr);
  EXPECT_EQ(state.active_view, kSignInView);
  EXPECT_EQ(state.active_page, 0);
  EXPECT_EQ(state.device_list_tab, 0);
  EXPECT_EQ(state.primary_index, -1);
  EXPECT_TRUE(state.runtime->session_token.empty());
  EXPECT_TRUE(state.runtime->password_set);
  EXPECT_FALSE(state.runtime->host_process.valid());
  EXPECT_EQ(state.runtime->thumbnail_manager, nullptr);
  EXPECT_EQ(state.window_dpi, 96u);
  EXPECT_EQ(state.layout_dpi, 96u);
  EXPECT_EQ(state.status_text, L"请输入手机号和密码登录。");
  EXPECT_EQ(state.prefs.transport_mode, "direct");
  EXPECT_EQ(state.prefs.api_base_url, kDefaultApiBaseUrl);
  EXPECT_EQ(state.header_style, 2);
  EXPECT_EQ(state.log, nullptr);
}

TEST(ShellState, SelectDeviceAtSavesTheChoice) {
  velmora::testing::TempFolder temp;
  ShellState state;
  state.prefs_path = Utf8ToWide((temp.path() / "config" / "shell.local.json").string());
  AddDevices(state, {11, 22, 33});
  Recorder recorder;
  // Three devices make 0 to 2 the valid range, so -1 and 3 are the nearest values outside it.
  for (const std::int32_t index : {-1, 3}) {
    SelectDeviceAt(FakeWindow(), &state, index, recorder.callback());
  }
  // Index 1 is valid here, so only the null window can be the reason for refusing.
  SelectDeviceAt(nullptr, &state, 1, recorder.callback());
  EXPECT_EQ(recorder.calls, 0);
  EXPECT_EQ(state.primary_index, -1);

  SelectDeviceAt(FakeWindow(), &state, 1, recorder.callback());
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_EQ(state.primary_index, 1);
  // Position 1 holds id 22: the index stays in the state, while the preferences keep the id.
  EXPECT_EQ(state.prefs.last_device_id, 22);
  const auto saved = LoadShellPreferences(state.prefs_path);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->last_device_id, 22);

  // A save that fails does not stop the selection.
  state.prefs_path = Utf8ToWide((temp.path() / "config" / "shell.local.json" / "x").string());
  // The path now treats the file saved above as a folder, so nothing can be written there. The
  // null callback must be accepted too.
  SelectDeviceAt(FakeWindow(), &state, 2, nullptr);
  EXPECT_EQ(state.primary_index, 2);
}

TEST(ShellState, PageAndTabBounds) {
  ShellState state;
  AddDevices(state, {5, 6});
  Recorder recorder;
  // Page 5 is accepted below, so 6 is the first value past the upper end.
  SetActivePage(FakeWindow(), &state, 6, recorder.callback());
  SetActivePage(FakeWindow(), &state, -1, recorder.callback());
  SetDeviceListTab(FakeWindow(), &state, 3, recorder.callback());
  SetDeviceListTab(FakeWindow(), &state, -1, recorder.callback());
  SetDeviceListTab(nullptr, &state, 1, recorder.callback());
  EXPECT_EQ(recorder.calls, 0);
  EXPECT_EQ(state.active_page, 0);
  EXPECT_EQ(state.device_list_tab, 0);

  SetActivePage(FakeWindow(), &state, 5, recorder.callback());
  EXPECT_EQ(state.active_page, 5);

  // A non-zero offset shows which calls reset the scrolling: tab 0 to 0 keeps 40, tab 0 to 2 sets
  // it to 0.
  state.device_list_scroll.offset = 40;
  SetDeviceListTab(FakeWindow(), &state, 0, recorder.callback());
  EXPECT_EQ(state.device_list_scroll.offset, 40) << "same tab keeps the scroll offset";
  EXPECT_EQ(state.device_filter.filtered_indices, (std::vector<std::int32_t>{0, 1}))
      << "the filter is rebuilt also for the same tab";
  SetDeviceListTab(FakeWindow(), &state, 2, recorder.callback());
  EXPECT_EQ(state.device_list_scroll.offset, 0);
  EXPECT_EQ(state.device_list_tab, 2);
  // The three calls are page 5, the repeated tab 0 and tab 2; a repeated tab still notifies.
  EXPECT_EQ(recorder.calls, 3);
}

}  // namespace
}  // namespace velmora::app
