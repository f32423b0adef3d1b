#include "app/service_calls/adb_calls.h"

#include <algorithm>

#include "base/json_reading.h"
#include "base/text_conversion.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/list_items.h"
#include "app/service_calls/service_call.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace service_detail;

AdbCommand ParseAdbCommand(const json& item) {
  AdbCommand command;
  command.id = app::MemberInt64(item, "id");
  command.name = app::Utf8ToWide(item.value("name", std::string()));
  command.sort_order = app::MemberInt32(item, "sort_order");
  return command;
}

// The command has run by the time its reply is read, so a member of the
// wrong type is read as its default instead of failing the call.
bool LenientFlag(const json& object, const char* key) {
  auto member = object.find(key);
  return member != object.end() && member->is_boolean() && member->get<bool>();
}

AdbCommandResult ParseAdbCommandResult(const json& item) {
  AdbCommandResult result;
  result.device_id = LenientInteger(item, "device_id", 0);
  result.cloud_no = app::Utf8ToWide(LenientString(item, "cloud_no"));
  result.ok = LenientFlag(item, "ok");
  result.output = app::Utf8ToWide(LenientString(item, "output"));
  result.error = app::Utf8ToWide(LenientString(item, "error"));
  result.executor = app::Utf8ToWide(LenientString(item, "executor"));
  result.duration_ms = static_cast<std::int32_t>(LenientInteger(item, "duration_ms", 0));
  return result;
}

}  // namespace

std::string JoinIdsWithComma(const std::vector<std::int64_t>& ids) {
  std::string joined;
  for (std::int64_t id : ids) {
    if (id <= 0) continue;
    if (!joined.empty()) joined += ',';
    joined += std::to_string(id);
  }
  return joined;
}

bool ListAdbCommands(const app::ShellState* state, const std::vector<std::int64_t>& device_ids,
                     std::vector<AdbCommand>* commands, std::wstring* error) {
  if (commands != nullptr) commands->clear();
  if (!HasSessionToken(state, error)) return false;
  const std::vector<std::int64_t> ids = UniquePositiveIds(device_ids);
  if (ids.empty()) {
    SetError(error, "请先选择设备。");
    return false;
  }
  try {
    const HttpResponse response = PerformHttpRequest(
        MakeGet(BaseUrlOf(*state), TokenOf(*state), "/adb/commands?device_ids=" + JoinIdsWithComma(ids)));
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    const json reply = ParseReply(response.body);
    if (!reply.is_array()) {
      SetError(error, "设备命令返回格式异常。");
      return false;
    }
    if (commands == nullptr) return true;
    AppendObjectItems(reply, commands, &ParseAdbCommand,
                      [](const AdbCommand& command) { return command.id > 0 && !command.name.empty(); });
    std::sort(commands->begin(), commands->end(), [](const AdbCommand& a, const AdbCommand& b) {
      return a.sort_order != b.sort_order ? a.sort_order < b.sort_order : a.id < b.id;
    });
    return true;
  } catch (const std::exception& exception) {
    if (commands != nullptr) commands->clear();
    SetExceptionError(error, exception);
    return false;
  }
}

bool ListAdbCommandsForDevice(const app::ShellState* state, std::int64_t device_id,
                              std::vector<AdbCommand>* commands, std::wstring* error) {
  return ListAdbCommands(state, {device_id}, commands, error);
}

bool RunAdbCommand(const app::ShellState* state, const std::vector<std::int64_t>& device_ids,
                   std::int64_t command_id, AdbRunSummary* summary, std::wstring* error) {
  if (summary != nullptr) *summary = AdbRunSummary{};
  if (!HasSessionToken(state, error)) return false;
  const std::vector<std::int64_t> ids = UniquePositiveIds(device_ids);
  if (command_id < 1 || ids.empty()) {
    SetError(error, "设备命令无效。");
    return false;
  }
  try {
    const HttpResponse response =
        PostJsonWithBearer(state, "/adb/commands/run", json{{"command_id", command_id}, {"device_ids", ids}});
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    const json reply = ParseReply(response.body);
    if (!reply.is_object()) {
      SetError(error, "命令执行返回格式异常。");
      return false;
    }
    if (summary == nullptr) return true;
    auto counts_member = reply.find("counts");
    const json counts = counts_member != reply.end() && counts_member->is_object() ? *counts_member : json::object();
    AdbRunSummary read;
    if (LenientFlag(reply, "ok")) {
      read.ok = true;
    } else if (LenientInteger(counts, "failed", 0) != 0) {
      read.ok = false;
    } else {
      read.ok = LenientInteger(counts, "success", 0) > 0;
    }
    read.total = static_cast<std::int32_t>(LenientInteger(counts, "total", static_cast<std::int64_t>(ids.size())));
    read.success = static_cast<std::int32_t>(LenientInteger(counts, "success", 0));
    read.failed = static_cast<std::int32_t>(
        LenientInteger(counts, "failed", read.total > read.success ? read.total - read.success : 0));
    auto results = reply.find("results");
    if (results != reply.end() && results->is_array()) {
      AppendObjectItems(*results, &read.results, &ParseAdbCommandResult);
    }
    *summary = std::move(read);
    return true;
  } catch (const std::exception& exception) {
    if (summary != nullptr) *summary = AdbRunSummary{};
    SetExceptionError(error, exception);
    return false;
  }
}

bool RunAdbCommandOnDevice(const app::ShellState* state, std::int64_t device_id, std::int64_t command_id,
                           AdbDeviceRunResult* result, std::wstring* error) {
  if (result != nullptr) *result = AdbDeviceRunResult{};
  AdbRunSummary summary;
  if (!RunAdbCommand(state, {device_id}, command_id, &summary, error)) return false;
  if (result == nullptr) return true;
  if (summary.results.empty()) {
    result->ok = summary.ok;
    return true;
  }
  const AdbCommandResult& first = summary.results.front();
  result->ok = first.ok;
  result->text = !first.output.empty() ? first.output : first.error;
  result->executor = first.executor;
  result->duration_ms = first.duration_ms;
  return true;
}

}  // namespace velmora
