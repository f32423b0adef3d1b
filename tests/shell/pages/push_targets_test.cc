#include "app/shell/pages/push_targets.h"

#include <gtest/gtest.h>

#include "app/shell/pages/device_texts.h"
#include "app/shell/pages/push_panel_geometry.h"
#include "app/shell_state/shell_state.h"
#include "tests/shell/pages/page_records.h"

namespace velmora::app {
namespace {

using testing::Device;
using testing::Lease;
using testing::UtcIn;

// Devices 1..n; devices whose id is in `rented` have an active lease.
void Fill(ShellState& state, int n, std::vector<std::int64_t> rented) {
  for (int id = 1; id <= n; ++id) state.account.devices.push_back(Device(id, "A" + std::to_string(id)));
  for (std::int64_t id : rented) state.account.leases.push_back(Lease(100 + id, id, UtcIn(3600)));
}

TEST(PushTargets, DeviceNames) {
  EXPECT_EQ(DeviceDisplayName(Device(1, "A1", "主机")), L"主机");
  EXPECT_EQ(DeviceDisplayName(Device(1, "A1")), L"云手机A1");
  EXPECT_EQ(DeviceDisplayName(Device(1, "")), L"云手机");
  EXPECT_EQ(DeviceCloudNoText(Device(1, "")), L"未编号");
  // A remark that is not UTF-8 still names the device.
  EXPECT_EQ(DeviceDisplayName(Device(1, "A1", "\xff")), L"\uFFFD");
}

TEST(PushTargets, FollowTheSelection) {
  struct Case {
    const char* name;
    int devices;
    std::vector<std::int64_t> rented;
    std::vector<std::int64_t> ticked;
    int primary;
    int targets;
    int skipped;
    const wchar_t* hint;
    const wchar_t* transfer_hint;
    const wchar_t* summary;
  };
  const Case cases[] = {
      {"ticked without lease", 1, {}, {1}, -1, 0, 1, L"已勾选 1 台，当前暂无可推送设备",
       L"已勾选 1 台设备，但都不在租，暂时无法推送。", L"未在租设备 1 台已自动跳过"},
      {"primary rented", 2, {2}, {}, 1, 1, 0, L"当前跟随主选中的在租设备",
       L"当前会推送到主选中的在租设备；在云机页开启多选后可批量推送。", L""},
      {"nothing", 2, {2}, {}, -1, 0, 0, L"回到云机页勾选设备后会显示在这里",
       L"建议先在云机页勾选在租设备，再回到云盘执行上传和推送。", L""},
      {"primary out of range", 2, {1, 2}, {}, 5, 0, 0, L"回到云机页勾选设备后会显示在这里",
       L"建议先在云机页勾选在租设备，再回到云盘执行上传和推送。", L""},
      {"five rented", 5, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 0, 5, 0, L"当前会推送到已勾选的 5 台设备",
       L"当前会推送到已勾选的 5 台在租设备。", L"另有 4 台待推送"},
      {"four, one idle", 4, {1, 2, 3}, {1, 2, 3, 4, 99}, 0, 3, 1, L"已勾选 5 台，可推送 3 台",
       L"已勾选 5 台设备，其中 3 台可推送，1 台未在租会自动跳过。", L"未在租设备 1 台已自动跳过  ·  另有 2 台待推送"},
  };
  for (const Case& c : cases) {
    ShellState state;
    Fill(state, c.devices, c.rented);
    state.selected_ids.insert(c.ticked.begin(), c.ticked.end());
    state.primary_index = c.primary;
    const auto targets = CollectPushTargets(state);
    EXPECT_EQ(static_cast<int>(targets.size()), c.targets) << c.name;
    EXPECT_EQ(CountSelectedDevicesWithoutLease(state), c.skipped) << c.name;
    const CloudDiskTargetTexts texts = BuildCloudDiskTargetTexts(state);
    EXPECT_EQ(texts.panel_hint, c.hint) << c.name;
    EXPECT_EQ(texts.transfer_hint, c.transfer_hint) << c.name;
    const bool summary_needed = c.skipped > 0 || c.targets > 2;
    const PushPanelLayout layout =
        LayoutPushTargetPanel({0, 0, 900, 700}, 96, summary_needed, {}, 104);
    const int shown = std::min<int>(c.targets, static_cast<int>(layout.tiles.size()));
    EXPECT_EQ(BuildPushTargetSummaryLine(texts.panel_skipped, shown, c.targets), c.summary) << c.name;
  }
}

TEST(PushTargets, ButtonsAndEmptyText) {
  ShellState state;
  Fill(state, 3, {1, 2});
  EXPECT_EQ(BuildCloudDiskTargetTexts(state).panel_empty, L"去云机页勾选设备，这里会显示待推送的目标列表。");
  EXPECT_EQ(BuildCloudDiskTargetTexts(state).upload_button, L"上传到云盘");
  state.selected_ids = {3};
  EXPECT_EQ(BuildCloudDiskTargetTexts(state).panel_empty, L"当前勾选的设备都不在租，请回到云机页调整后再推送。");
  state.selected_ids = {1};
  EXPECT_EQ(BuildCloudDiskTargetTexts(state).upload_button, L"上传并推送");
  EXPECT_EQ(BuildCloudDiskTargetTexts(state).push_button, L"推送");
  state.selected_ids = {1, 2};
  EXPECT_EQ(BuildCloudDiskTargetTexts(state).push_button, L"批量推送");
}

TEST(PushTargets, FailureLabels) {
  EXPECT_EQ(PushTargetFailureLabel({1, L"", L""}), L"云手机");
  EXPECT_EQ(PushTargetFailureLabel({1, L"", L"A1"}), L"云手机A1");
  EXPECT_EQ(PushTargetFailureLabel({1, L"主机", L"A1"}), L"主机 (A1)");
  EXPECT_EQ(PushTargetFailureLabel({1, L"A1", L"A1"}), L"A1");
}

TEST(PushPanelGeometry, PanelAndTiles) {
  // A full panel holds two tiles, one with the summary line.
  const PushPanelLayout full = LayoutPushTargetPanel({10, 20, 910, 720}, 96, false, {}, 104);
  EXPECT_EQ(full.panel, (ShellRect{10, 188, 296, 356}));
  EXPECT_EQ(full.title, (ShellRect{24, 202, 282, 226}));
  EXPECT_EQ(full.hint, (ShellRect{24, 228, 282, 246}));
  ASSERT_EQ(full.tiles.size(), 2u);
  EXPECT_EQ(full.tiles[1], (ShellRect{24, 302, 282, 342}));
  EXPECT_EQ(full.summary.Height(), 0);
  const PushPanelLayout with_summary = LayoutPushTargetPanel({10, 20, 910, 720}, 96, true, {}, 104);
  EXPECT_EQ(with_summary.tiles.size(), 1u);
  EXPECT_EQ(with_summary.summary, (ShellRect{24, 324, 282, 342}));

  // A short page: at least 96 high (or the rest of the body), no tile.
  const PushPanelLayout short_page = LayoutPushTargetPanel({0, 0, 600, 280}, 96, false, {}, 104);
  EXPECT_EQ(short_page.panel.top, 168);
  EXPECT_EQ(short_page.panel.bottom, 280);
  EXPECT_TRUE(short_page.tiles.empty());

  // Scaled term by term at 144 DPI.
  const PushPanelLayout scaled = LayoutPushTargetPanel({0, 0, 1800, 1400}, 144, false, {}, 156);
  EXPECT_EQ(scaled.panel.Width(), 429);
  EXPECT_EQ(scaled.panel.Height(), 252);
  const UploadCardLayout card = LayoutUploadCard({0, 0, 900, 700}, 96);
  EXPECT_EQ(card.card, (ShellRect{0, 0, 286, 156}));
  EXPECT_EQ(card.select_devices_button, (ShellRect{14, 108, 139, 142}));
  EXPECT_EQ(card.upload_button, (ShellRect{147, 108, 272, 142}));
}

}  // namespace
}  // namespace velmora::app
