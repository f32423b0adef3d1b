#include "app/shell/logic/launch_plan.h"

#include <sys/random.h>

#include <array>

#include "base/normalization.h"
#include "base/text_conversion.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/adb_calls.h"

namespace velmora::app {

std::wstring StreamConfigFilePath(const std::wstring& probe_config_path, std::int64_t device_id, std::uint32_t pid,
                                  std::uint64_t tick) {
  const std::wstring name = Utf8ToWide(kStreamConfigFilePrefix) + std::to_wstring(pid) + L"." +
                            std::to_wstring(tick) + L"." + std::to_wstring(device_id) + L".json";
  const std::size_t slash = probe_config_path.find_last_of(L'/');
  if (slash == std::wstring::npos) return name;
  return probe_config_path.substr(0, slash + 1) + name;
}

std::optional<std::uint32_t> StreamConfigFilePid(const std::string& file_name) {
  const std::string prefix = kStreamConfigFilePrefix;
  if (file_name.rfind(prefix, 0) != 0 || file_name.size() < prefix.size() + 6 ||
      file_name.compare(file_name.size() - 5, 5, ".json") != 0) {
    return std::nullopt;
  }
  std::uint64_t pid = 0;
  std::size_t i = prefix.size();
  for (; i < file_name.size() && file_name[i] >= '0' && file_name[i] <= '9'; ++i) {
    pid = pid * 10 + static_cast<std::uint64_t>(file_name[i] - '0');
    if (pid > 0xFFFFFFFFu) return std::nullopt;
  }
  if (i == prefix.size() || i >= file_name.size() || file_name[i] != '.') return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

std::wstring MakeStreamEventName(const wchar_t* prefix, std::uint32_t pid, std::uint64_t tick) {
  return std::wstring(prefix) + std::to_wstring(pid) + L"_" + std::to_wstring(tick);
}

std::optional<std::string> RandomUuidV4() {
  std::array<unsigned char, 16> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::string MakeClientId(std::uint32_t pid, std::uint64_t tick) {
  if (auto uuid = RandomUuidV4()) return "app-" + *uuid;
  return "app-" + std::to_string(pid) + "-" + std::to_string(tick);
}

std::vector<std::int64_t> BuildGroupControlDeviceIds(const std::vector<std::int64_t>& ids, std::int64_t shown) {
  std::vector<std::int64_t> result;
  if (shown > 0) result.push_back(shown);
  for (const std::int64_t id : ids) {
    if (id <= 0) continue;
    bool seen = false;
    for (const std::int64_t existing : result) seen |= existing == id;
    if (!seen) result.push_back(id);
  }
  return result;
}

velmora::ProbeConfig BuildLaunchProbeConfig(const ShellState& state, const DeviceRecord& device,
                                            const std::string& client_id,
                                            const std::optional<velmora::ProbeConfig>& seed) {
  velmora::ProbeConfig config;
  if (seed) config = *seed;
  config.api_base_url = state.prefs.api_base_url;
  config.user_token = state.runtime->session_token;
  config.client_id = client_id;
  config.platform = "app";
  config.device_id = device.id;
  config.display_code = device.cloud_no;
  config.ttl_seconds = 1200;
  config.watch = true;
  config.control = true;
  config.transport_mode = NormalizeTransportMode(state.prefs.transport_mode);
  config.use_pro_token = state.prefs.use_pro_token;
  if (!seed) config.h265_backend_override.clear();
  return config;
}

std::optional<InitialFrame> InitialFrameForDevice(const ShellState& state, std::int32_t index) {
  if (index < 0) return std::nullopt;
  const auto i = static_cast<std::size_t>(index);
  if (i >= state.thumbnail_frame_widths.size() || i >= state.thumbnail_frame_heights.size() ||
      i >= state.thumbnail_frame_rotations.size()) {
    return std::nullopt;
  }
  const InitialFrame frame{state.thumbnail_frame_widths[i], state.thumbnail_frame_heights[i],
                           state.thumbnail_frame_rotations[i]};
  if (frame.width < 1 || frame.height < 1) return std::nullopt;
  return frame;
}

std::vector<std::string> BuildHostArguments(const HostLaunchPlan& plan) {
  std::vector<std::string> args = {plan.executable, "--stream-window-host", "--config", plan.config_path};
  if (plan.initial_frame) {
    args.insert(args.end(), {"--initial-frame-width", std::to_string(plan.initial_frame->width),
                             "--initial-frame-height", std::to_string(plan.initial_frame->height),
                             "--initial-frame-rotation", std::to_string(plan.initial_frame->rotation)});
  }
  if (plan.group_ids.size() >= 2) {
    args.insert(args.end(), {"--group-control-device-ids", velmora::JoinIdsWithComma(plan.group_ids)});
  }
  if (!plan.close_event_name.empty()) args.insert(args.end(), {"--close-notify-event", plan.close_event_name});
  if (!plan.cleanup_event_name.empty()) {
    args.insert(args.end(), {"--cleanup-complete-event", plan.cleanup_event_name});
  }
  if (!plan.wait_cleanup_event_name.empty()) {
    args.insert(args.end(), {"--wait-cleanup-event", plan.wait_cleanup_event_name});
  }
  args.insert(args.end(), {"--close-notify-window", plan.notify_endpoint});
  return args;
}

}  // namespace velmora::app
