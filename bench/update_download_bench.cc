// The update download against the local service over HTTPS, with the rate
// limit lifted, beside a bare libcurl GET of the same bytes in the same run
// that writes them to a file and syncs it, as the download must, with and
// without SHA-256 in the same pass: what the private file, pacing, checks and
// (for the first floor) the hash cost.
// Each run also reports how far the peak resident memory rose during it,
// which stays flat whatever the package size when the body is streamed.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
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

// The floor's file: every block written as it arrives, hashed in the same
// pass when asked.
struct FloorFile {
  int fd = -1;
  EVP_MD_CTX* hash = nullptr;  // null: no hashing
  bool failed = false;
};

std::size_t WriteBlock(char* data, std::size_t size, std::size_t count, void* sink) {
  auto* file = static_cast<FloorFile*>(sink);
  const std::size_t bytes = size * count;
  for (std::size_t done = 0; done < bytes;) {
    const ssize_t wrote = ::write(file->fd, data + done, bytes - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return 0;
    done += static_cast<std::size_t>(wrote);
  }
  if (file->hash != nullptr && EVP_DigestUpdate(file->hash, data, bytes) != 1) file->failed = true;
  return bytes;
}

// range(1): 1 hashes while writing, 0 does not.
void BM_BareCurlGetToFile(benchmark::State& state) {
  Fixture& fixture = Shared();
  const velmora::app::ShellAppUpdateInfo info = fixture.Package(state.range(0));
  const bool hashing = state.range(1) != 0;
  velmora::testing::TempFolder temp;
  const std::string path = (temp.path() / "Setup.exe.part").string();
  long growth = 0;
  for (auto _ : state) {
    ResetPeak();
    const long before = StatusKib("VmRSS");
    FloorFile file;
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (hashing) {
      file.hash = EVP_MD_CTX_new();
      EVP_DigestInit_ex(file.hash, EVP_sha256(), nullptr);
    }
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, info.download_url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, fixture.certificates.ca_cert.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBlock);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &file);
    if (file.fd < 0 || curl_easy_perform(handle) != CURLE_OK || ::fsync(file.fd) != 0) {
      state.SkipWithError("floor download failed");
    }
    curl_easy_cleanup(handle);
    if (hashing) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      if (EVP_DigestFinal_ex(file.hash, digest, &length) != 1 || file.failed) state.SkipWithError("hash failed");
      EVP_MD_CTX_free(file.hash);
    }
    ::close(file.fd);
    ::unlink(path.c_str());
    growth = std::max(growth, StatusKib("VmHWM") - before);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["peak_rss_growth_kib"] = static_cast<double>(growth);
}
BENCHMARK(BM_BareCurlGetToFile)
    ->ArgsProduct({{4 << 20, 64 << 20}, {0, 1}})
    ->ArgNames({"size", "sha256"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
