#include "app/controller_session/primary_stream_guard.h"

#include <exception>
#include <utility>

#include "base/json_reading.h"
#include "app/rtc_support/bounded_call.h"
#include "app/controller_session/control_messages.h"
#include "app/controller_session/runtime_status_texts.h"
#include "service/http_request.h"

namespace velmora::app {
namespace {

constexpr const char* kHeartbeatPath = "/primary-stream/heartbeat";
constexpr const char* kReleasePath = "/primary-stream/release";

std::wstring Decimal(int32_t status) { return std::to_wstring(status); }

}  // namespace

PrimaryStreamGuard::PrimaryStreamGuard(velmora::ProbeConfig config, velmora::EdgeSessionInfo edge,
                                       std::function<void(std::wstring)> log,
                                       std::function<void()> on_owner_lost)
    : PrimaryStreamGuard(std::move(config), std::move(edge), std::move(log), std::move(on_owner_lost),
                         Timing{}) {}

PrimaryStreamGuard::PrimaryStreamGuard(velmora::ProbeConfig config, velmora::EdgeSessionInfo edge,
                                       std::function<void(std::wstring)> log,
                                       std::function<void()> on_owner_lost, Timing timing)
    : config_(std::move(config)),
      edge_(std::move(edge)),
      log_(std::move(log)),
      on_owner_lost_(std::move(on_owner_lost)),
      timing_(timing) {}

PrimaryStreamGuard::~PrimaryStreamGuard() { Stop(); }

bool PrimaryStreamGuard::Eligible() const {
  return config_.watch && config_.control && !config_.client_id.empty() &&
         edge_.has_primary_stream_version;
}

bool PrimaryStreamGuard::Start() {
  if (!Eligible() || thread_.joinable()) return false;
  stop_requested_.store(false);
  thread_ = std::thread([this] { HeartbeatThread(); });
  Log(L"[primary-stream] guard_started");
  return true;
}

void PrimaryStreamGuard::SkipReleaseAndStop() {
  skip_release_.store(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_requested_.store(true);
  }
  wake_.notify_all();
}

void PrimaryStreamGuard::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_requested_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // A guard that never ran has nothing to give back; the release's own
  // conditions decide, and it goes out at most once.
  if (!skip_release_.exchange(true)) SendRelease();
}

void PrimaryStreamGuard::HeartbeatThread() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto deadline = std::chrono::steady_clock::now() + timing_.heartbeat_interval;
      // Waits out spurious wake-ups; only a stop or the deadline ends it.
      if (wake_.wait_until(lock, deadline, [this] { return stop_requested_.load(); })) return;
    }
    if (stop_requested_.load()) return;
    if (!SendHeartbeat()) return;
  }
}

std::string PrimaryStreamGuard::EndpointUrl(const char* path) const {
  std::string base = config_.api_base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

std::string PrimaryStreamGuard::LeaseRequestBody() const {
  nlohmann::json body = nlohmann::json::object();
  body["client_id"] = config_.client_id;
  if (edge_.has_primary_stream_version) body["lease_version"] = edge_.primary_stream_version;
  body["platform"] = config_.platform.empty() ? std::string("app") : config_.platform;
  return DumpCompactJson(body);
}

namespace {

velmora::HttpRequest LeaseRequest(std::string url, const std::string& token, std::string body) {
  velmora::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  const std::string bearer = token.rfind("Bearer ", 0) == 0 ? token : "Bearer " + token;
  request.headers.emplace_back("Authorization", bearer);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  return request;
}

}  // namespace

bool PrimaryStreamGuard::SendHeartbeat() {
  try {
    velmora::HttpRequest request =
        LeaseRequest(EndpointUrl(kHeartbeatPath), config_.user_token, LeaseRequestBody());
    // The request runs on a helper so that a stop never waits for it.
    auto call = CallWithBound<velmora::HttpResponse>(
        [request = std::move(request)] { return velmora::PerformHttpRequest(request); },
        std::chrono::milliseconds(0), &stop_requested_);
    if (call.end != BoundedCallEnd::kDone) return false;
    const velmora::HttpResponse& response = *call.value;
    const auto status = static_cast<uint32_t>(response.status_code);
    if (status == 401) {
      // The token is no longer accepted: every further heartbeat would be
      // refused the same way, so the guard ends here and says why.
      Log(L"[primary-stream] heartbeat_unauthorized status=401");
      if (on_unauthorized_) on_unauthorized_();
      return false;
    }
    if (status < 200 || status > 299) {
      Log(L"[primary-stream] heartbeat_http status=" + Decimal(response.status_code));
      return true;
    }
    // The library's syntax error would quote the reply, which the log must not keep.
    const nlohmann::json reply = ParseJsonDocument(response.body);
    if (reply.is_object() && reply.contains("owner")) {
      if (reply.value("owner", true)) return true;
      Log(L"[primary-stream] owner_lost");
      SkipReleaseAndStop();
      if (on_owner_lost_) on_owner_lost_();
      return false;
    }
    return true;
  } catch (const std::exception& error) {
    Log(L"[primary-stream] heartbeat_error " + Utf8ToWideOrPlaceholder(error.what()));
    return true;
  }
}

void PrimaryStreamGuard::SendRelease() {
  if (!Eligible()) return;
  try {
    velmora::HttpRequest request =
        LeaseRequest(EndpointUrl(kReleasePath), config_.user_token, LeaseRequestBody());
    auto call = CallWithBound<velmora::HttpResponse>(
        [request = std::move(request)] { return velmora::PerformHttpRequest(request); },
        timing_.release_wait, nullptr);
    if (call.end != BoundedCallEnd::kDone) {
      Log(L"[primary-stream] release_error no reply within " +
          std::to_wstring(timing_.release_wait.count()) + L" ms");
      return;
    }
    Log(L"[primary-stream] release_http status=" + Decimal(call.value->status_code));
  } catch (const std::exception& error) {
    Log(L"[primary-stream] release_error " + Utf8ToWideOrPlaceholder(error.what()));
  }
}

void PrimaryStreamGuard::Log(std::wstring text) const {
  if (log_) log_(std::move(text));
}

}  // namespace velmora::app
