#pragma once
// ADB commands the service can run on the account's devices: the commands
// available for a set of devices, and a run with a result per device.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::app {
struct ShellState;
}

namespace velmora {

struct AdbCommand {
  std::int64_t id = 0;
  std::wstring name;
  std::int32_t sort_order = 0;
};

struct AdbCommandResult {
  std::int64_t device_id = 0;
  std::wstring cloud_no;
  bool ok = false;
  std::wstring output;
  std::wstring error;
  std::wstring executor;
  std::int32_t duration_ms = 0;
};

struct AdbRunSummary {
  bool ok = false;
  std::int32_t total = 0;
  std::int32_t success = 0;
  std::int32_t failed = 0;
  std::vector<AdbCommandResult> results;
};

struct AdbDeviceRunResult {
  bool ok = false;
  std::wstring text;  // the output, or the error when there is no output
  std::wstring executor;
  std::int32_t duration_ms = 0;
};

// Sorted by sort order, then id; commands without id or name are left out.
bool ListAdbCommands(const app::ShellState* state, const std::vector<std::int64_t>& device_ids,
                     std::vector<AdbCommand>* commands, std::wstring* error);
bool ListAdbCommandsForDevice(const app::ShellState* state, std::int64_t device_id,
                              std::vector<AdbCommand>* commands, std::wstring* error);
bool RunAdbCommand(const app::ShellState* state, const std::vector<std::int64_t>& device_ids,
                   std::int64_t command_id, AdbRunSummary* summary, std::wstring* error);
bool RunAdbCommandOnDevice(const app::ShellState* state, std::int64_t device_id, std::int64_t command_id,
                           AdbDeviceRunResult* result, std::wstring* error);

// The ids above 0 in decimal, joined with ",".
std::string JoinIdsWithComma(const std::vector<std::int64_t>& ids);

}  // namespace velmora
