/*
 * Creates and deletes device groups, moves devices between them and sets device remarks through
 * POST requests. Each call checks the session first, then its arguments, and sends nothing when a
 * check fails. Calls that move devices go through PostGroupChange, which also reads a count from
 * the reply; the others need only the status and use PostStatusOnly. Group names are trimmed
 * before they are compared or sent.
 */
#include "app/service_calls/group_calls.h"

#include "base/text_conversion.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/service_call.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace service_detail;

// Serves as the target when none is given and as the name that deletion refuses, so both uses must
// stay the same text.
constexpr wchar_t kDefaultGroup[] = L"默认分组";

// POSTs the body and, on a 2xx reply, reads the moved count from the first of
// `keys` present in an object reply. The service has done the work by then,
// so a count that is not a number reads as 0 instead of failing the call.
bool PostGroupChange(const app::ShellState* state, const char* path, const json& body,
                     std::initializer_list<const char*> keys, int* moved, std::wstring* error) {
  try {
    const HttpResponse response = PostJsonWithBearer(state, path, body);
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    const json reply = ParseReply(response.body);
    // A 2xx reply that is not an object still counts as success and leaves `moved` at the 0 its
    // callers set beforehand.
    if (moved != nullptr && reply.is_object()) {
      for (const char* key : keys) {
        if (reply.contains(key)) {
          *moved = static_cast<int>(LenientInteger(reply, key, 0));
          // The first key present decides, even if its value reads as 0; later keys are not tried.
          // Each caller therefore gives the keys in its own order of preference.
          break;
        }
      }
    }
    return true;
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

// Dereferences the state without a check, so callers must run HasSessionToken before it.
bool PostStatusOnly(const app::ShellState* state, const char* path, const json& body, std::wstring* error) {
  return PostForStatus(BaseUrlOf(*state), TokenOf(*state), path, body, error);
}

}  // namespace

bool CreateDeviceGroup(const app::ShellState* state, std::wstring group_name, std::wstring* error) {
  if (!HasSessionToken(state, error)) return false;
  // Trimming comes before the empty test, so a name made only of blanks is refused as well.
  const std::wstring name = TrimWide(group_name);
  if (name.empty()) {
    SetError(error, "请输入分组名称。");
    return false;
  }
  return PostStatusOnly(state, "/device-groups", json{{"group_name", app::WideToUtf8(name)}}, error);
}

bool MoveDevicesToGroup(const app::ShellState* state, const std::vector<std::int64_t>& device_ids,
                        std::wstring target_group, int* moved, std::wstring* error) {
  if (moved != nullptr) *moved = 0;
  if (!HasSessionToken(state, error)) return false;
  // Tested after filtering, so a selection whose ids are all dropped is refused like an empty one.
  const std::vector<std::int64_t> ids = UniquePositiveIds(device_ids);
  if (ids.empty()) {
    SetError(error, "请先选择设备。");
    return false;
  }
  std::wstring target = TrimWide(target_group);
  if (target.empty()) target = kDefaultGroup;
  return PostGroupChange(state, "/device-groups/move",
                         json{{"device_ids", ids}, {"target_group", app::WideToUtf8(target)}}, {"moved", "moved_count"},
                         moved, error);
}

bool DeleteDeviceGroup(const app::ShellState* state, std::wstring group_name, std::wstring move_to, int* moved,
                       std::wstring* error) {
  if (moved != nullptr) *moved = 0;
  if (!HasSessionToken(state, error)) return false;
  const std::wstring name = TrimWide(group_name);
  std::wstring target = TrimWide(move_to);
  // An empty name is refused with the same message as the default group itself.
  if (name.empty() || name == kDefaultGroup) {
    SetError(error, "默认分组不能删除。");
    return false;
  }
  // The default is filled in before the comparison below, so that test sees the target really
  // sent. For the group "A", a move_to of " A " is trimmed to "A" and refused, while an empty one
  // becomes the default group.
  if (target.empty()) target = kDefaultGroup;
  if (target == name) {
    SetError(error, "移动目标不能与删除分组相同。");
    return false;
  }
  return PostGroupChange(state, "/device-groups/delete",
                         json{{"group_name", app::WideToUtf8(name)}, {"move_to", app::WideToUtf8(target)}},
                         {"moved_count", "moved"}, moved, error);
}

bool UpdateDeviceRemark(const app::ShellState* state, std::int64_t device_id, std::wstring remark,
                        std::wstring* error) {
  if (!HasSessionToken(state, error)) return false;
  if (device_id <= 0) {
    SetError(error, "设备不存在。");
    return false;
  }
  // The remark is neither trimmed nor tested, so an empty one is sent too.
  return PostStatusOnly(state, "/devices/update", json{{"device_id", device_id}, {"remark", app::WideToUtf8(remark)}},
                        error);
}

}  // namespace velmora
