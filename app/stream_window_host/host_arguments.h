#pragma once
// The command line of a stream window host, as the shell (or an earlier host
// that relaunched itself) writes it. The parser never fails: an unknown
// argument, an option without its value or an unreadable number leaves the
// field at its default or earlier value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app::stream_window_host {

struct HostArguments {
  std::string config_path;  // default: probe.local.json of the configuration folder
  std::string close_notify_event_name;
  std::string cleanup_complete_event_name;
  std::string wait_cleanup_event_name;
  // The shell's host-channel socket name (where Windows passed its window
  // handle); empty when none was given or the value is not a plain name.
  std::string close_notify_window;
  std::string relaunch_ready_event_name;
  std::int32_t frame_width_arg = 0;
  std::int32_t frame_height_arg = 0;
  std::int32_t frame_rotation_arg = 0;
  std::vector<std::int64_t> group_control_device_ids;
  bool guarded_direct = false;
  std::optional<std::uint32_t> smoke_test_timeout_ms;
  // The OpenGL presenter may be used (else the software presenter draws).
  bool direct_d3d12 = false;
  std::int32_t relaunch_attempt = 0;
};

HostArguments ParseHostArguments(int argc, const char* const* argv);

// probe.local.json of the configuration folder, UTF-8.
std::string DefaultHostConfigPath();
// VYKRTC_DISABLE_D3D12_DIRECT is exactly "1".
bool IsD3d12DirectDisabledByEnvironment();

// Decimal readers with the C library's habits (leading blanks and a sign
// accepted, reading stops at the first non-digit).
std::optional<std::int32_t> ParsePositiveInt(std::string_view text);
// 1 to 4294967 seconds, returned in milliseconds.
std::optional<std::uint32_t> ParseSmokeTestSeconds(std::string_view text);
// Comma-separated ids; pieces without a digit, ids of 0 or less and repeats
// are dropped; the first occurrence keeps its place.
std::vector<std::int64_t> ParseDeviceIdList(std::string_view text);

}  // namespace velmora::app::stream_window_host
