#pragma once
// Small pieces of a thumbnail session's run, apart so that they can be
// tested alone: its log lines, the wait for the local offer, and how it reads
// the offer and the signaling errors.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/thumbnails/thumbnail_media_link.h"

namespace velmora::app {

// The text the run sends as soon as the signaling connection is open.
inline constexpr char kThumbnailClientDebugText[] =
    R"({"type":"client_debug","debug_kind":"thumbnail_shell","debug_text":"shell thumbnail connected"})";

// "[thumb] <event> device_id=<id><rest>" through the session's log callback.
class ThumbnailRunLog {
 public:
  ThumbnailRunLog(std::function<void(std::wstring)> sink, std::int64_t device_id)
      : sink_(std::move(sink)), device_id_(device_id) {}

  void Event(const wchar_t* event, const std::wstring& rest = {}) const {
    if (sink_) sink_(std::wstring(L"[thumb] ") + event + L" device_id=" + std::to_wstring(device_id_) + rest);
  }
  void Line(std::wstring line) const {
    if (sink_) sink_(std::move(line));
  }
  const std::function<void(std::wstring)>& sink() const { return sink_; }
  std::int64_t device_id() const { return device_id_; }

 private:
  std::function<void(std::wstring)> sink_;
  std::int64_t device_id_;
};

// Returns when the observer holds a local description or an error, when
// `stop` is set, or 5 s after the call; polls every 50 ms.
void WaitForLocalOffer(const ThumbnailSessionObserver& observer, const std::atomic<bool>& stop);

// The stored offer's SDP names H265 (either case).
bool OfferHasH265(const ThumbnailObserverSnapshot& snapshot);

// A receive that only timed out: the text holds "timed out" or "12002".
bool IsSignalingTimeout(const std::exception& error);

// "1" or "0".
std::wstring Flag01(bool value);

// Whole milliseconds since `start` on the steady clock, in decimal.
std::wstring ElapsedMsSince(std::chrono::steady_clock::time_point start);

// The members of the service's session reply, comma-separated, sorted.
std::string SessionJsonKeys(const nlohmann::json& reply);

}  // namespace velmora::app
