#include "app/service_calls/account_list_calls.h"

#include <algorithm>

#include "base/text_conversion.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/list_items.h"
#include "app/service_calls/service_call.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace service_detail;

constexpr wchar_t kDefaultGroup[] = L"默认分组";

void AddGroupName(std::vector<std::wstring>* groups, const std::wstring& name) {
  std::wstring trimmed = TrimWide(name);
  if (trimmed.empty()) trimmed = kDefaultGroup;
  if (std::find(groups->begin(), groups->end(), trimmed) == groups->end()) groups->push_back(std::move(trimmed));
}

// GET of a list of records; the shape and item rules of the plan and order
// lists.
template <typename Record, typename Parse>
bool FetchRecordList(const app::ShellState* state, const std::string& path, const char* shape_error,
                     std::vector<Record>* list, Parse parse, std::wstring* error) {
  if (list != nullptr) list->clear();
  if (!HasSessionToken(state, error)) return false;
  try {
    const HttpResponse response = PerformHttpRequest(MakeGet(BaseUrlOf(*state), TokenOf(*state), path));
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    const json reply = ParseReply(response.body);
    if (!reply.is_array()) {
      SetError(error, shape_error);
      return false;
    }
    if (list != nullptr) AppendObjectItems(reply, list, parse);
    return true;
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

}  // namespace

bool ListDeviceGroups(const app::ShellState* state, std::vector<std::wstring>* groups, std::wstring* error) {
  if (groups == nullptr) return false;
  groups->clear();
  if (!HasSessionToken(state, error)) return false;
  try {
    const HttpResponse response = PerformHttpRequest(MakeGet(BaseUrlOf(*state), TokenOf(*state), "/device-groups"));
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    const json reply = ParseReply(response.body);
    if (!reply.is_array()) {
      SetError(error, "设备分组返回格式异常。");
      return false;
    }
    AddGroupName(groups, kDefaultGroup);
    for (const json& item : reply) {
      if (item.is_string()) AddGroupName(groups, app::Utf8ToWide(item.get<std::string>()));
    }
    return true;
  } catch (const std::exception& exception) {
    groups->clear();
    SetExceptionError(error, exception);
    return false;
  }
}

bool ListPricingPackages(const app::ShellState* state, std::vector<PackageRecord>* packages, std::wstring* error) {
  return FetchRecordList(state, "/pricing/packages?limit=200", "套餐列表返回格式异常。", packages,
                         &ParsePackageRecord, error);
}

bool ListPayOrders(const app::ShellState* state, std::vector<OrderRecord>* orders, std::wstring* error) {
  return FetchRecordList(state, "/pay/orders?limit=200", "订单列表返回格式异常。", orders, &ParseOrderRecord, error);
}

}  // namespace velmora
