#include "app/stream_window_host/host_arguments.h"

#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "base/install_root.h"
#include "app/host_channel/host_channel_endpoint.h"

namespace velmora::app::stream_window_host {
namespace {

constexpr std::uint32_t kDefaultSmokeTestMs = 15000;
constexpr std::uint64_t kMaxSmokeTestSeconds = 4294967;

// What strtol and friends see: blanks, a sign and the leading digits. The
// magnitude stops growing once it passes `limit` (`overflow` is then set).
struct DecimalScan {
  bool digits = false;
  bool negative = false;
  bool overflow = false;
  std::uint64_t magnitude = 0;
};

DecimalScan ScanDecimal(std::string_view text, std::uint64_t limit) {
  DecimalScan scan;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) scan.negative = text[i++] == '-';
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    scan.digits = true;
    if (scan.overflow) continue;
    scan.magnitude = scan.magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (scan.magnitude > limit) scan.overflow = true;
  }
  return scan;
}

// strtoul on a 32-bit unsigned long: a minus negates modulo 2^32, and an
// out-of-range magnitude gives the largest value (with `range_error` set).
std::optional<std::uint32_t> ParseUnsigned32(std::string_view text, bool* range_error) {
  const DecimalScan scan = ScanDecimal(text, std::numeric_limits<std::uint32_t>::max());
  *range_error = scan.overflow;
  if (!scan.digits) return std::nullopt;
  if (scan.overflow) return std::numeric_limits<std::uint32_t>::max();
  const auto value = static_cast<std::uint32_t>(scan.magnitude);
  return scan.negative ? static_cast<std::uint32_t>(0u - value) : value;
}

}  // namespace

std::string DefaultHostConfigPath() { return ProbeConfigPathUtf8(); }

bool IsD3d12DirectDisabledByEnvironment() {
  const char* value = std::getenv("VYKRTC_DISABLE_D3D12_DIRECT");
  return value != nullptr && std::string_view(value) == "1";
}

std::optional<std::int32_t> ParsePositiveInt(std::string_view text) {
  const DecimalScan scan = ScanDecimal(text, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1);
  if (!scan.digits || scan.negative || scan.magnitude == 0) return std::nullopt;
  if (scan.overflow || scan.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(scan.magnitude);
}

std::optional<std::uint32_t> ParseSmokeTestSeconds(std::string_view text) {
  bool range_error = false;
  const auto seconds = ParseUnsigned32(text, &range_error);
  if (!seconds || range_error || *seconds < 1 || *seconds > kMaxSmokeTestSeconds) return std::nullopt;
  return *seconds * 1000u;
}

std::vector<std::int64_t> ParseDeviceIdList(std::string_view text) {
  std::vector<std::int64_t> ids;
  std::unordered_set<std::int64_t> seen;
  size_t begin = 0;
  for (;;) {
    const size_t comma = text.find(',', begin);
    const std::string_view piece = text.substr(begin, comma == std::string_view::npos ? text.npos : comma - begin);
    const DecimalScan scan = ScanDecimal(piece, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    // strtoll clamps an overflow to the extreme; a positive one stays an id.
    if (scan.digits && !scan.negative && scan.magnitude > 0) {
      const auto id = scan.overflow ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(scan.magnitude);
      if (seen.insert(id).second) ids.push_back(id);
    }
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  return ids;
}

HostArguments ParseHostArguments(int argc, const char* const* argv) {
  HostArguments args;
  args.config_path = DefaultHostConfigPath();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "--guarded-direct") {
      args.guarded_direct = true;
      continue;
    }
    if (arg == "--guarded-direct-smoketest") {
      args.guarded_direct = true;
      args.smoke_test_timeout_ms = kDefaultSmokeTestMs;
      if (i + 1 < argc && argv[i + 1] != nullptr && std::string_view(argv[i + 1]).rfind("--", 0) != 0) {
        if (const auto ms = ParseSmokeTestSeconds(argv[i + 1])) {
          args.smoke_test_timeout_ms = *ms;
          ++i;
        }
      }
      continue;
    }
    const bool takes_value = arg == "--config" || arg == "--close-notify-event" || arg == "--cleanup-complete-event" ||
                             arg == "--wait-cleanup-event" || arg == "--relaunch-ready-event" ||
                             arg == "--close-notify-window" || arg == "--relaunch-attempt" ||
                             arg == "--initial-frame-width" || arg == "--initial-frame-height" ||
                             arg == "--initial-frame-rotation" || arg == "--group-control-device-ids";
    if (!takes_value) continue;
    if (i + 1 >= argc) break;  // an option without its value ends the scan
    const std::string value = argv[++i] != nullptr ? argv[i] : "";
    if (arg == "--config") {
      args.config_path = value;
    } else if (arg == "--close-notify-event") {
      args.close_notify_event_name = value;
    } else if (arg == "--cleanup-complete-event") {
      args.cleanup_complete_event_name = value;
    } else if (arg == "--wait-cleanup-event") {
      args.wait_cleanup_event_name = value;
    } else if (arg == "--relaunch-ready-event") {
      args.relaunch_ready_event_name = value;
    } else if (arg == "--close-notify-window") {
      if (IsValidHostChannelName(value)) args.close_notify_window = value;
    } else if (arg == "--relaunch-attempt") {
      bool range_error = false;
      if (const auto attempt = ParseUnsigned32(value, &range_error)) {
        args.relaunch_attempt = static_cast<std::int32_t>(*attempt);
      }
    } else if (arg == "--initial-frame-width") {
      if (const auto width = ParsePositiveInt(value)) args.frame_width_arg = *width;
    } else if (arg == "--initial-frame-height") {
      if (const auto height = ParsePositiveInt(value)) args.frame_height_arg = *height;
    } else if (arg == "--initial-frame-rotation") {
      args.frame_rotation_arg = ParsePositiveInt(value).value_or(0);
    } else if (arg == "--group-control-device-ids") {
      args.group_control_device_ids = ParseDeviceIdList(value);
    }
  }
  args.direct_d3d12 = args.guarded_direct || !IsD3d12DirectDisabledByEnvironment();
  return args;
}

}  // namespace velmora::app::stream_window_host
