#pragma once
// The pure parts of starting a stream window host: the per-launch file's
// name and content, the client id, the event names and the command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/account_records.h"
#include "signaling/probe_config.h"

namespace velmora::app {

struct ShellState;

inline constexpr wchar_t kStreamCloseEventPrefix[] = L"Local\\VelmoraStreamClose_";
inline constexpr wchar_t kStreamCleanupEventPrefix[] = L"Local\\VelmoraStreamCleanup_";
inline constexpr char kStreamConfigFilePrefix[] = "probe.stream.";

// <folder of probe.local.json>/probe.stream.<pid>.<tick>.<device id>.json;
// the current folder when that path has no folder.
std::wstring StreamConfigFilePath(const std::wstring& probe_config_path, std::int64_t device_id, std::uint32_t pid,
                                  std::uint64_t tick);
// The shell pid a per-launch file name carries, none for another file.
std::optional<std::uint32_t> StreamConfigFilePid(const std::string& file_name);

// prefix + pid + "_" + tick.
std::wstring MakeStreamEventName(const wchar_t* prefix, std::uint32_t pid, std::uint64_t tick);

// "app-" and an upper-case random version-4 UUID; "app-<pid>-<tick>" when
// the system's random source cannot be read.
std::string MakeClientId(std::uint32_t pid, std::uint64_t tick);
// 36 characters, upper case, version 4 and variant bits set; none when the
// random source fails.
std::optional<std::string> RandomUuidV4();

// The shown device first (when above 0), then each further id above 0 once.
std::vector<std::int64_t> BuildGroupControlDeviceIds(const std::vector<std::int64_t>& ids, std::int64_t shown);

// The per-launch configuration: probe.local.json's decoder choice, every
// other key from the shell.
velmora::ProbeConfig BuildLaunchProbeConfig(const ShellState& state, const DeviceRecord& device,
                                            const std::string& client_id,
                                            const std::optional<velmora::ProbeConfig>& seed);

struct InitialFrame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t rotation = 0;
};
// The size of the device's last thumbnail frame, when one is known.
std::optional<InitialFrame> InitialFrameForDevice(const ShellState& state, std::int32_t index);

struct HostLaunchPlan {
  std::string executable;  // argv[0]
  std::string config_path;
  std::optional<InitialFrame> initial_frame;
  std::vector<std::int64_t> group_ids;  // used with two or more
  std::string close_event_name;         // each: empty when absent
  std::string cleanup_event_name;
  std::string wait_cleanup_event_name;
  std::string notify_endpoint;          // the shell's socket
};

// The host's arguments in their fixed order, one value per argument.
std::vector<std::string> BuildHostArguments(const HostLaunchPlan& plan);

}  // namespace velmora::app
