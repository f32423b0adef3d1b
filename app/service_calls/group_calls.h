#pragma once
// Device groups and device remarks. An empty group name as the target of a
// move or delete means "默认分组".

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::app {
struct ShellState;
}

namespace velmora {

bool CreateDeviceGroup(const app::ShellState* state, std::wstring group_name, std::wstring* error);
// `moved` (may be null) receives the number of devices the service moved.
bool MoveDevicesToGroup(const app::ShellState* state, const std::vector<std::int64_t>& device_ids,
                        std::wstring target_group, int* moved, std::wstring* error);
bool DeleteDeviceGroup(const app::ShellState* state, std::wstring group_name, std::wstring move_to, int* moved,
                       std::wstring* error);
// The remark is sent exactly as given.
bool UpdateDeviceRemark(const app::ShellState* state, std::int64_t device_id, std::wstring remark,
                        std::wstring* error);

}  // namespace velmora
