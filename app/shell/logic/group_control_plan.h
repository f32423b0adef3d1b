#pragma once
// The pure parts of the device toolbar's three selection flows: batch
// commands, group control and thumbnail rotation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/shell_preferences.h"
#include "app/service_calls/adb_calls.h"

namespace velmora::app {

struct ShellState;

// A card's orientation choice.
enum ThumbnailFrameMode : std::int32_t { kFrameModeAuto = 0, kFrameModePortrait = 1, kFrameModeLandscape = 2 };

ThumbnailFrameMode ThumbnailFrameModeOf(const ShellPreferences& prefs, std::int64_t device_id);
// The mode all ids share; none for an empty list or a mix.
std::optional<ThumbnailFrameMode> CommonThumbnailFrameMode(const ShellPreferences& prefs,
                                                           const std::vector<std::int64_t>& ids);
// Stores the mode of every id of 1 or more.
void ApplyThumbnailFrameMode(ShellPreferences& prefs, const std::vector<std::int64_t>& ids,
                             ThumbnailFrameMode mode);
// "已将 <n> 台设备缩略图旋转切换为..." with the mode's name.
std::wstring BuildRotationStatusText(ThumbnailFrameMode mode, std::size_t count);

// "<name>：成功 s/t[，失败 f]".
std::wstring BuildBatchResultStatus(const AdbCommand& command, const AdbRunSummary& summary);
// The result box: totals, then at most five failed devices with their errors.
std::wstring BuildBatchResultDetails(const AdbRunSummary& summary);

// The ticked ids (device-list order) whose device has an active lease; the
// others are counted in `skipped`.
std::vector<std::int64_t> CollectLeasedSelectedDeviceIds(const ShellState& state, int* skipped);
// The id of the primary device, 0 without one.
std::int64_t PrimaryDeviceId(const ShellState& state);
// Moves an id of 1 or more that the list holds to its front.
void MoveDeviceIdToFront(std::vector<std::int64_t>& ids, std::int64_t id);
// The status of a group-control start for `count` devices (shown first).
std::wstring GroupControlStatusText(std::size_t count, int skipped);

}  // namespace velmora::app
