// The account refresh fetches devices, leases and transfer records at once:
// against a local service that answers each after the same delay, it should
// cost about one delay where fetching them one after another costs three.
#include <benchmark/benchmark.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "app/shell_state/shell_state.h"
#include "app/service_calls/account_refresh.h"
#include "tools/local_service/local_service.h"

namespace {

using velmora::local_service::Fault;
using velmora::local_service::LocalService;
using velmora::local_service::LocalServiceOptions;

constexpr int kDelayMs = 40;

std::unique_ptr<LocalService> StartDelayedService() {
  LocalServiceOptions options;
  nlohmann::json devices = nlohmann::json::array();
  for (int i = 1; i <= 200; ++i) devices.push_back({{"id", i}, {"cloud_no", "A" + std::to_string(i)}});
  options.seed = {{"accounts", {{{"phone", "1"}, {"tokens", {"t"}}, {"devices", devices}}}}};
  auto service = LocalService::Start(options);
  Fault slow;
  slow.delay_ms = kDelayMs;
  for (const char* path : {"/devices", "/leases", "/leases/transfer-records"}) service->faults().Set(path, slow);
  return service;
}

void BM_RefreshWithParallelLists(benchmark::State& state) {
  auto service = StartDelayedService();
  velmora::app::ShellState shell;
  shell.prefs.api_base_url = service->BaseUrl();
  shell.runtime->session_token = "t";
  for (auto _ : state) {
    std::wstring error;
    if (!velmora::RefreshDevicesAndLeases(&shell, &error)) state.SkipWithError("refresh failed");
  }
}
BENCHMARK(BM_RefreshWithParallelLists)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same three lists fetched one after another, plus the same four
// undelayed lists the refresh reads afterwards.
void BM_SameListsOneAfterAnother(benchmark::State& state) {
  auto service = StartDelayedService();
  const std::string base = service->BaseUrl();
  for (auto _ : state) {
    for (const char* path : {"/devices", "/leases?limit=400", "/leases/transfer-records?limit=300", "/device-groups",
                             "/notices", "/pricing/packages?limit=200", "/pay/orders?limit=200"}) {
      benchmark::DoNotOptimize(velmora::FetchAccountList(base, "t", path));
    }
  }
}
BENCHMARK(BM_SameListsOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
