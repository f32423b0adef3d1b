// The update download against the local service over HTTPS, with the rate
// limit lifted, beside a bare libcurl GET of the same bytes to /dev/null in
// the same run: what streaming to a private file, pacing and hashing cost.
// Each run also reports how far the peak resident memory rose during it,
// which stays flat whatever the package size when the body is streamed.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/pages/update_download.h"
#include "service/http_request.h"
#include "tests/support/temp_folder.h"
#include "tools/local_service/local_service.h"
#include "tools/local_service/test_certificates.h"

namespace {

using velmora::local_service::LocalService;

struct Fixture {
  Fixture() : certificates(velmora::local_service::MakeTestCertificates()) {
    setenv("VELMORA_CA_BUNDLE", certificates.ca_cert.c_str(), 1);
    velmora::local_service::LocalServiceOptions options;
    options.tls_cert_path = certificates.server_cert;
    options.tls_key_path = certificates.server_key;
    service = LocalService::Start(options);
  }
  ~Fixture() {
    service.reset();
    velmora::local_service::RemoveTestCertificates(certificates);
  }
  // Sets the package and returns what the manifest would say of it.
  velmora::app::ShellAppUpdateInfo Package(std::int64_t size) {
    velmora::HttpRequest request{"POST", service->BaseUrl() + "/test/update/package", {},
                                 nlohmann::json{{"size", size}}.dump()};
    const nlohmann::json reply = nlohmann::json::parse(velmora::PerformHttpRequest(request).body);
    velmora::app::ShellAppUpdateInfo info;
    info.version_code = 149;
    info.download_url = service->BaseUrl() + "/downloads/Setup.exe";
    info.size = size;
    info.sha256 = reply["sha256"].get<std::string>();
    return info;
  }
  velmora::local_service::TestCertificates certificates;
  std::unique_ptr<LocalService> service;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

long StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return 0;
}

// Starts a new peak: the kernel sets the high-water mark back to the
// present resident size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_UpdateDownload(benchmark::State& state) {
  Fixture& fixture = Shared();
  const velmora::app::ShellAppUpdateInfo info = fixture.Package(state.range(0));
  velmora::testing::TempFolder temp;
  velmora::app::UpdateDownloadOptions options;
  options.folder = temp.path() / "VelmoraNative" / "updates";
  options.bytes_per_second = 0;  // the product keeps 2,500,000
  long growth = 0;
  for (auto _ : state) {
    ResetPeak();
    const long before = StatusKib("VmRSS");
    std::filesystem::path path;
    std::wstring error;
    if (!velmora::app::DownloadShellAppUpdate(info, nullptr, &path, &error, options)) {
      state.SkipWithError("download failed");
      break;
    }
    growth = std::max(growth, StatusKib("VmHWM") - before);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["peak_rss_growth_kib"] = static_cast<double>(growth);
}
BENCHMARK(BM_UpdateDownload)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t Discard(char* data, std::size_t size, std::size_t count, void* sink) {
  return std::fwrite(data, size, count, static_cast<FILE*>(sink)) * size;
}

void BM_BareCurlGet(benchmark::State& state) {
  Fixture& fixture = Shared();
  fixture.Package(state.range(0));
  const std::string url = fixture.service->BaseUrl() + "/downloads/Setup.exe";
  FILE* null_device = std::fopen("/dev/null", "wb");
  long growth = 0;
  for (auto _ : state) {
    ResetPeak();
    const long before = StatusKib("VmRSS");
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, fixture.certificates.ca_cert.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, null_device);
    if (curl_easy_perform(handle) != CURLE_OK) state.SkipWithError("curl failed");
    curl_easy_cleanup(handle);
    growth = std::max(growth, StatusKib("VmHWM") - before);
  }
  std::fclose(null_device);
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["peak_rss_growth_kib"] = static_cast<double>(growth);
}
BENCHMARK(BM_BareCurlGet)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
