// The shared log writes each line with one write(2) so that lines of
// several processes never interleave. This measures what that costs next
// to a buffered stream that only flushes when its buffer fills.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/foundation/shell_log.h"
#include "base/text_conversion.h"

namespace {

const std::wstring kMessage =
    L"[thumb] card_state device=123456 phase=live frames=3021 fps=29.97 size=540x960";

std::filesystem::path TempLog(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  ::mkdtemp(pattern.data());
  return std::filesystem::path(pattern) / name;
}

void BM_ShellLogLine(benchmark::State& state) {
  const auto path = TempLog("shared.log");
  auto log = velmora::app::MakeShellLogState(velmora::app::Utf8ToWide(path.string()));
  for (auto _ : state) velmora::app::ShellLog(log, std::wstring_view(kMessage));
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_ShellLogLine);

// Lines written across the rotation limit: every line checks the size, and
// each time the file reaches the limit one writer moves it (a rename per
// 16 MiB, amortised over the lines). The file starts just below the limit so
// that every run rotates at least once.
void BM_ShellLogLineAcrossTheLimit(benchmark::State& state) {
  const auto path = TempLog("shared.log");
  { std::ofstream create(path, std::ios::binary); }
  std::filesystem::resize_file(path, velmora::app::kShellLogRotateBytes - 4096);
  auto log = velmora::app::MakeShellLogState(velmora::app::Utf8ToWide(path.string()));
  for (auto _ : state) velmora::app::ShellLog(log, std::wstring_view(kMessage));
  state.counters["rotations"] = std::filesystem::exists(path.string() + ".1") ? 1 : 0;
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_ShellLogLineAcrossTheLimit)->Iterations(600000);

void BM_BufferedStreamLine(benchmark::State& state) {
  const auto path = TempLog("buffered.log");
  std::ofstream out(path, std::ios::binary | std::ios::app);
  for (auto _ : state) {
    const std::string line = velmora::app::FormatLogLine(kMessage);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  out.close();
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_BufferedStreamLine);

}  // namespace

BENCHMARK_MAIN();
