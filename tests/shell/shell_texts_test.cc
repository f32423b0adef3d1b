// Texts of the control sync, the toolbar flows and the pages.

#include <gtest/gtest.h>

#include "app/shell/logic/device_helpers.h"
#include "app/shell/logic/group_control_plan.h"
#include "app/shell/logic/shell_texts.h"
#include "tests/shell/shell_test_state.h"

namespace velmora::app {
namespace {

using testing::AddActiveLease;
using testing::AddDevice;

TEST(ShellTexts, CloudDriveTextsFollowSelectionAndLeases) {
  struct Case {
    std::vector<std::int64_t> ticked;
    std::vector<std::int64_t> leased;
    std::int32_t primary;
    std::wstring hint, summary, skipped, upload, push;
  };
  const Case cases[] = {
      {{1, 2, 3}, {1, 2}, -1, L"已勾选 3 台设备，其中 2 台可推送，1 台未在租会自动跳过。", L"已勾选 3 台，可推送 2 台",
       L"未在租设备 1 台已自动跳过", L"上传并推送", L"批量推送"},
      {{1, 2}, {}, -1, L"已勾选 2 台设备，但都不在租，暂时无法推送。", L"已勾选 2 台，当前暂无可推送设备",
       L"未在租设备 2 台已自动跳过", L"上传到云盘", L"推送"},
      {{}, {1}, 0, L"当前会推送到主选中的在租设备；在云机页开启多选后可批量推送。", L"当前跟随主选中的在租设备", L"",
       L"上传并推送", L"推送"},
      {{}, {}, 0, L"建议先在云机页勾选在租设备，再回到云盘执行上传和推送。", L"回到云机页勾选设备后会显示在这里", L"",
       L"上传到云盘", L"推送"},
      {{1, 2}, {1, 2}, -1, L"当前会推送到已勾选的 2 台在租设备。", L"当前会推送到已勾选的 2 台设备", L"",
       L"上传并推送", L"批量推送"},
  };
  for (const Case& c : cases) {
    ShellState state;
    state.active_view = kDashboardView;
    state.runtime->session_token = "t";
    for (int id = 1; id <= 3; ++id) AddDevice(state, id);
    for (const auto id : c.leased) AddActiveLease(state, id, id * 10);
    state.selected_ids.insert(c.ticked.begin(), c.ticked.end());
    state.primary_index = c.primary;
    SyncPageTexts(&state);
    const ShellPageTexts& t = state.page_texts;
    EXPECT_EQ(t.transfer_hint, c.hint);
    EXPECT_EQ(t.push_panel_summary, c.summary);
    EXPECT_EQ(t.push_panel_skipped_text, c.skipped);
    EXPECT_EQ(t.upload_button_label, c.upload);
    EXPECT_EQ(t.push_button_label, c.push);
  }
}

TEST(ShellTexts, SyncNormalisesAndDecidesEnableStates) {
  ShellState state;
  state.active_view = kDashboardView;
  state.active_page = 9;
  state.device_list_tab = 5;
  ShellControlStates controls = SyncPageTexts(&state);
  EXPECT_EQ(state.active_page, 0);
  EXPECT_EQ(state.device_list_tab, 0);
  EXPECT_FALSE(controls.refresh_enabled) << "no token";
  state.runtime->session_token = "t";
  state.multi_select = true;
  controls = SyncPageTexts(&state);
  EXPECT_TRUE(controls.refresh_enabled);
  EXPECT_EQ(state.header_style, 3);
  EXPECT_EQ(state.page_texts.toolbar_labels[3], L"完成");
  state.active_page = 2;
  state.runtime->cloud_disk_op_pending = true;
  EXPECT_FALSE(SyncPageTexts(&state).refresh_enabled) << "an upload runs on the cloud-drive page";
  state.active_page = 0;
  EXPECT_TRUE(SyncPageTexts(&state).refresh_enabled);
  state.runtime->logout_in_progress = true;
  controls = SyncPageTexts(&state);
  EXPECT_FALSE(controls.refresh_enabled);
  EXPECT_FALSE(controls.logout_enabled);

  ShellState login;
  login.status_text = L"请输入手机号和密码登录。";
  login.runtime->sign_in_pending = true;
  controls = SyncPageTexts(&login);
  EXPECT_TRUE(login.page_texts.login_message.empty()) << "the idle prompt is no hint";
  EXPECT_FALSE(controls.login_controls_enabled);
  EXPECT_EQ(controls.login_button_text, L"登录中...");
  login.runtime->sign_in_pending = false;
  login.login_mode = 1;
  login.status_text = L"登录失败。";
  controls = SyncPageTexts(&login);
  EXPECT_EQ(controls.login_button_text, L"短信登录 / 注册");
  EXPECT_EQ(login.page_texts.login_message, L"登录失败。");
}

TEST(ShellTexts, BatchResults) {
  AdbRunSummary summary;
  summary.total = 5;
  summary.success = 3;
  summary.failed = 2;
  AdbCommand command;
  command.name = L"重启";
  EXPECT_EQ(BuildBatchResultStatus(command, summary), L"重启：成功 3/5，失败 2");
  command.name.clear();
  summary.failed = 0;
  summary.total = 2;
  EXPECT_EQ(BuildBatchResultStatus(command, summary), L"批量命令已执行：成功 3/3");

  AdbRunSummary many;
  many.total = 9;
  many.success = 2;
  many.failed = 7;
  for (int i = 0; i < 7; ++i) {
    AdbCommandResult result;
    result.device_id = 100 + i;
    result.cloud_no = i == 0 ? L"" : L"C" + std::to_wstring(i);
    result.error = L"离线";
    many.results.push_back(result);
  }
  const std::wstring details = BuildBatchResultDetails(many);
  EXPECT_EQ(details.substr(0, details.find(L"\n\n")), L"总计 9 台\n成功 2 台\n失败 7 台");
  EXPECT_NE(details.find(L"\n- 设备ID 100： 离线"), std::wstring::npos);
  EXPECT_EQ(details.find(L"C5"), std::wstring::npos) << "five devices at most";
  EXPECT_EQ(details.substr(details.rfind(L'\n')), L"\n- 其余 2 台执行失败");
}

TEST(ShellTexts, GroupControlAndRotation) {
  EXPECT_EQ(GroupControlStatusText(3, 1), L"正在打开同步控制，副设备 2 台... 已忽略 1 台未租赁设备。");
  EXPECT_EQ(GroupControlStatusText(2, 0), L"正在打开同步控制，副设备 1 台...");
  EXPECT_EQ(GroupControlStatusText(1, 0), L"正在打开控制窗口...");
  EXPECT_EQ(GroupControlStatusText(1, 2), L"已忽略未租赁设备，正在打开控制窗口...");

  std::vector<std::int64_t> ids = {4, 7, 9};
  MoveDeviceIdToFront(ids, 9);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{9, 4, 7}));
  MoveDeviceIdToFront(ids, 5);
  MoveDeviceIdToFront(ids, 0);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{9, 4, 7}));

  ShellPreferences prefs;
  ApplyThumbnailFrameMode(prefs, {1, 2, 0}, kFrameModeLandscape);
  EXPECT_EQ(CommonThumbnailFrameMode(prefs, {1, 2}), kFrameModeLandscape);
  ApplyThumbnailFrameMode(prefs, {2}, kFrameModeAuto);
  EXPECT_FALSE(CommonThumbnailFrameMode(prefs, {1, 2}).has_value()) << "a mix marks nothing";
  ApplyThumbnailFrameMode(prefs, {1}, kFrameModePortrait);
  EXPECT_EQ(ThumbnailFrameModeOf(prefs, 1), kFrameModePortrait);
  EXPECT_EQ(prefs.landscape_thumbnail_modes.count(1), 0u);
  EXPECT_EQ(BuildRotationStatusText(kFrameModeLandscape, 3), L"已将 3 台设备缩略图旋转切换为手动横屏 16:9。");
}

TEST(ShellTexts, SmallFormats) {
  struct Size {
    std::int64_t bytes;
    std::wstring text;
  };
  for (const Size& s : {Size{0, L"0 B"}, Size{-5, L"0 B"}, Size{1023, L"1023 B"}, Size{1048575, L"1023 KB"},
                        Size{1048576, L"1 MB"}, Size{1073741824, L"1 GB"}}) {
    EXPECT_EQ(FormatFileSize(s.bytes), s.text);
  }
  CloudFileRecord file;
  file.file_size = 2048;
  EXPECT_EQ(FormatCloudFileInfo(file), L"2 KB");
  file.created_at = L"2026-05-01";
  EXPECT_EQ(FormatCloudFileInfo(file), L"2 KB  ·  2026-05-01");
  EXPECT_EQ(VersionDisplayText(L"1.48", 148), L"1.48");
  EXPECT_EQ(VersionDisplayText(L"1.48-beta", 148), L"1.48-beta  ·  1.48");
  EXPECT_EQ(FormatAdbCommandResult(true, L"done", L"node-1", 25), L"命令执行完成。\n执行节点：node-1\n耗时：25 ms\n\ndone");
  EXPECT_EQ(FormatAdbCommandResult(false, L"", L"", 0), L"命令执行失败。");

  ShellState state;
  state.prefs.api_base_url = "https://svc.example//";
  EXPECT_EQ(ResolveServiceUrl(state, L"/qr.png"), L"https://svc.example/qr.png");
  EXPECT_EQ(ResolveServiceUrl(state, L"https://cdn/qr"), L"https://cdn/qr");
  EXPECT_EQ(ResolveServiceUrl(state, L"qr.png"), L"qr.png");
  EXPECT_TRUE(IsWebUrl(L"HTTP://x"));
  EXPECT_FALSE(IsWebUrl(L"file:///etc/passwd"));
  EXPECT_FALSE(IsWebUrl(L"javascript:alert(1)"));
  EXPECT_FALSE(IsWebUrl(L"https://"));
}

}  // namespace
}  // namespace velmora::app
