// The dashboard's per-event work: the device filter rebuilt and the control
// texts recomputed from scratch for 1000 devices with a search text, beside
// one plain pass converting the same devices' texts; and a dashboard painted
// at 1220x820 with 60 listed devices into an image, beside one plain fill of
// that image. The cards' own faces belong to the thumbnail wall and are not
// painted here.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "base/text_conversion.h"
#include "app/shell/logic/device_filter.h"
#include "app/shell/logic/page_layouts.h"
#include "app/shell/logic/shell_layout.h"
#include "app/shell/logic/shell_texts.h"
#include "app/shell/paint/shell_fonts.h"
#include "app/shell/paint/shell_painters.h"
#include "app/shell_state/shell_state.h"

namespace {

using velmora::app::ShellState;

void FillDevices(ShellState& state, int count) {
  state.active_view = velmora::app::kDashboardView;
  state.runtime->session_token = "t";
  for (int i = 1; i <= count; ++i) {
    velmora::DeviceRecord device;
    device.id = 1000 + i;
    device.cloud_no = "VM-" + std::to_string(1000 + i);
    device.group_name = i % 3 == 0 ? "" : (i % 3 == 1 ? "办公" : "游戏");
    device.remark = i % 4 == 0 ? "" : "设备" + std::to_string(i);
    device.edge_id = "edge-" + std::to_string(i % 7);
    device.created_at = "2026-01-01T00:00:00Z";
    state.account.devices.push_back(device);
  }
  velmora::app::RebuildDeviceFilter(&state);
}

void BM_FilterAndTextsPerSearchEvent(benchmark::State& bench) {
  ShellState state;
  FillDevices(state, 1000);
  velmora::app::SetDeviceSearchText(&state, L" vm-10 ");
  for (auto _ : bench) {
    velmora::app::RebuildDeviceFilter(&state);
    benchmark::DoNotOptimize(velmora::app::SyncPageTexts(&state));
  }
  bench.counters["listed"] = static_cast<double>(state.device_filter.filtered_indices.size());
}
BENCHMARK(BM_FilterAndTextsPerSearchEvent)->Unit(benchmark::kMicrosecond);

void BM_ConvertDeviceTextsOnce(benchmark::State& bench) {
  ShellState state;
  FillDevices(state, 1000);
  for (auto _ : bench) {
    for (const velmora::DeviceRecord& device : state.account.devices) {
      benchmark::DoNotOptimize(velmora::app::Utf8ToWide(device.cloud_no));
      benchmark::DoNotOptimize(velmora::app::Utf8ToWide(device.remark));
      benchmark::DoNotOptimize(velmora::app::Utf8ToWide(device.group_name));
    }
  }
}
BENCHMARK(BM_ConvertDeviceTextsOnce)->Unit(benchmark::kMicrosecond);

constexpr int kWidth = 1220;
constexpr int kHeight = 820;

void BM_DashboardPaint60Cards(benchmark::State& bench) {
  ShellState state;
  FillDevices(state, 60);
  state.window_dpi = 96;
  state.layout_dpi = 96;
  velmora::app::LayoutShellFrame(&state, kWidth, kHeight, 96);
  velmora::app::RelayoutDeviceList(96, &state);
  velmora::app::SyncPageTexts(&state);
  const velmora::app::ShellFonts fonts = velmora::app::MakeShellFonts(96, 96);
  velmora::app::ShellPaintContext context;
  context.state = &state;
  context.fonts = &fonts;
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : bench) {
    QPainter painter(&image);
    velmora::app::PaintShellContents(painter, {0, 0, kWidth, kHeight}, context);
    painter.end();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DashboardPaint60Cards)->Unit(benchmark::kMicrosecond);

void BM_PlainFill(benchmark::State& bench) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : bench) {
    image.fill(0xFFFEFCFB);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Fonts need an application; no display is needed to paint an image.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
