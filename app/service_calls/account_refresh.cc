#include "app/service_calls/account_refresh.h"

#include <future>
#include <unordered_set>

#include "app/shell_state/shell_state.h"
#include "app/service_calls/account_list_calls.h"
#include "app/service_calls/lease_functions.h"
#include "app/service_calls/list_items.h"
#include "app/service_calls/service_call.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace service_detail;

NoticeRecord ReadNotice(const json& item) { return ParseNoticeRecord(item); }

bool HasText(const NoticeRecord& notice) { return !notice.title.empty() || !notice.content.empty(); }

}  // namespace

HttpResponse FetchAccountList(const std::string& base_url, const std::string& token, const std::string& path) {
  return PerformHttpRequest(MakeGet(base_url, token, path));
}

bool ListNotices(const app::ShellState* state, std::vector<NoticeRecord>* notices, std::wstring* error) {
  if (notices != nullptr) notices->clear();
  if (!HasSessionToken(state, error)) return false;
  try {
    const HttpResponse response = FetchAccountList(BaseUrlOf(*state), TokenOf(*state), "/notices");
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    const json reply = ParseReply(response.body);
    if (!reply.is_array()) {
      SetError(error, "公告列表返回格式异常。");
      return false;
    }
    if (notices != nullptr) AppendObjectItems(reply, notices, &ReadNotice, &HasText);
    return true;
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

bool RefreshDevicesAndLeases(app::ShellState* state, std::wstring* error) {
  if (!HasSessionToken(state, error)) return false;
  try {
    const std::string base_url = BaseUrlOf(*state);
    const std::string token = TokenOf(*state);
    // The futures of std::async wait in their destructors, so no request
    // outlives this call, also when it returns early.
    auto devices_future = std::async(std::launch::async, FetchAccountList, base_url, token, std::string("/devices"));
    auto leases_future =
        std::async(std::launch::async, FetchAccountList, base_url, token, std::string("/leases?limit=400"));
    auto transfers_future = std::async(std::launch::async, FetchAccountList, base_url, token,
                                       std::string("/leases/transfer-records?limit=300"));

    const HttpResponse devices_response = devices_future.get();
    const HttpResponse leases_response = leases_future.get();

    if (!IsSuccess(devices_response)) {
      SetError(error, DescribeHttpError(devices_response));
      return false;
    }
    const json devices_reply = ParseReply(devices_response.body);
    if (!devices_reply.is_array()) {
      SetError(error, "设备列表返回格式异常。");
      return false;
    }
    std::vector<DeviceRecord> devices;
    AppendObjectItems(devices_reply, &devices, &ParseDeviceRecord);

    if (!IsSuccess(leases_response)) {
      SetError(error, DescribeHttpError(leases_response));
      return false;
    }
    const json leases_reply = ParseReply(leases_response.body);
    if (!leases_reply.is_array()) {
      SetError(error, "租期列表返回格式异常。");
      return false;
    }
    std::vector<LeaseRecord> leases;
    AppendObjectItems(leases_reply, &leases, &ParseLeaseRecord);

    std::vector<TransferRecord> transfers;
    try {
      const HttpResponse transfers_response = transfers_future.get();
      if (IsSuccess(transfers_response)) {
        const json transfers_reply = ParseReply(transfers_response.body);
        if (transfers_reply.is_array()) AppendObjectItems(transfers_reply, &transfers, &ParseTransferRecord);
      }
    } catch (const std::exception&) {
      transfers.clear();  // best effort: the refresh goes on without them
    }

    std::vector<std::wstring> groups;
    std::vector<NoticeRecord> notices;
    std::vector<PackageRecord> packages;
    std::vector<OrderRecord> orders;
    std::wstring ignored;
    if (!ListDeviceGroups(state, &groups, &ignored)) groups.clear();
    if (!ListNotices(state, &notices, &ignored)) notices.clear();
    if (!ListPricingPackages(state, &packages, &ignored)) packages.clear();
    if (!ListPayOrders(state, &orders, &ignored)) orders.clear();

    ShellAccountData& account = state->account;
    account.devices = std::move(devices);
    account.group_names = std::move(groups);
    account.leases = std::move(leases);
    account.transfer_records = std::move(transfers);
    account.notices = std::move(notices);
    account.packages = std::move(packages);
    account.orders = std::move(orders);
    account.revision += 1;

    NormalizeDeviceSelection(state, FindDeviceIndexById(account, state->prefs.last_device_id));
    state->prefs.last_device_id =
        state->primary_index >= 0 ? account.devices[static_cast<std::size_t>(state->primary_index)].id : 0;
    return true;
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

void NormalizeDeviceSelection(app::ShellState* state, std::int32_t preferred_index) {
  if (state == nullptr) return;
  const std::vector<DeviceRecord>& devices = state->account.devices;
  std::unordered_set<std::int64_t> listed;
  for (const DeviceRecord& device : devices) listed.insert(device.id);
  for (auto it = state->selected_ids.begin(); it != state->selected_ids.end();) {
    it = listed.count(*it) != 0 ? std::next(it) : state->selected_ids.erase(it);
  }
  const auto count = static_cast<std::int32_t>(devices.size());
  if (preferred_index >= 0 && preferred_index < count) {
    state->primary_index = preferred_index;
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    if (state->selected_ids.count(devices[static_cast<std::size_t>(i)].id) != 0) {
      state->primary_index = i;
      return;
    }
  }
  state->primary_index = count > 0 ? 0 : -1;
}

}  // namespace velmora
