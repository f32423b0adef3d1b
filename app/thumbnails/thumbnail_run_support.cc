#include "app/thumbnails/thumbnail_run_support.h"

#include <chrono>
#include <string_view>
#include <thread>

namespace velmora::app {

void WaitForLocalOffer(const ThumbnailSessionObserver& observer, const std::atomic<bool>& stop) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  if (stop.load()) return;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    const ThumbnailObserverSnapshot snapshot = observer.Snapshot();
    if (snapshot.local_description || !snapshot.first_error.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (stop.load()) return;
  }
}

bool OfferHasH265(const ThumbnailObserverSnapshot& snapshot) {
  if (!snapshot.local_description) return false;
  const std::string& sdp = snapshot.local_description->sdp;
  return sdp.find("H265") != std::string::npos || sdp.find("h265") != std::string::npos;
}

bool IsSignalingTimeout(const std::exception& error) {
  const std::string_view text = error.what();
  return text.find("timed out") != std::string_view::npos || text.find("12002") != std::string_view::npos;
}

std::wstring Flag01(bool value) { return value ? L"1" : L"0"; }

std::wstring ElapsedMsSince(std::chrono::steady_clock::time_point start) {
  return std::to_wstring(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

std::string SessionJsonKeys(const nlohmann::json& reply) {
  std::string keys;
  if (!reply.is_object()) return keys;
  for (const auto& item : reply.items()) {
    if (!keys.empty()) keys += ',';
    keys += item.key();
  }
  return keys;
}

}  // namespace velmora::app
